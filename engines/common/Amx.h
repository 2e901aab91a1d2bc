#pragma once

// Intel's AMX tiles, where the CPU has them and the kernel lets this process use them.
//
//   if (qm::amxUsable(qm::AmxKind::Bf16)) { ... each thread: _tile_loadconfig before its first tile op ... }
//   else log(qm::amxUnavailableReason(qm::AmxKind::Bf16));
//
// The tile data state is large (8 KB a thread), so Linux (5.16 on) hands it out only on request
// (arch_prctl ARCH_REQ_XCOMP_PERM); without the grant the first tile instruction kills the thread with SIGILL.
// The request is made once a process, on first use; safe from any thread.

#include <string>

namespace qm {

enum class AmxKind { Bf16, Int8 };

// The CPU reports the tiles and that kind's products, the OS saves tile state, and the kernel granted it.
bool amxUsable(AmxKind kind);
// One line saying why not (empty when usable), for the log.
std::string amxUnavailableReason(AmxKind kind);

// Loads a 64-byte tile configuration (palette 1) on the calling thread unless it is the one this thread loaded
// last. Kernels with different configurations share the pool's threads: each passes its own configuration, kept
// alive for the process (a static), before its first tile instruction.
void amxLoadTileConfig(const void* config);
// Releases the calling thread's tiles (the state the kernel then need not save); the next load reloads.
void amxReleaseTiles();

} // namespace qm
