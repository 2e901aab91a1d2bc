#include "common/Amx.h"

#include <cerrno>
#include <cpuid.h>
#include <cstring>

#include <sys/syscall.h>
#include <unistd.h>

namespace qm {

namespace {

// From the kernel's uapi (asm/prctl.h), which older headers lack.
constexpr int archReqXcompPerm = 0x1023;
constexpr int xfeatureXtileData = 18;

struct AmxState {
    bool tile = false, bf16 = false, int8 = false;
    std::string reason; // why the tiles cannot be used at all; empty when granted
};

unsigned long long xcr0() {
    unsigned eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}

AmxState probe() {
    AmxState s;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        s.reason = "the CPU has no AMX tiles";
        return s;
    }
    s.tile = (edx & (1u << 24)) != 0;
    s.bf16 = (edx & (1u << 22)) != 0;
    s.int8 = (edx & (1u << 25)) != 0;
    if (!s.tile) {
        s.reason = "the CPU has no AMX tiles";
        return s;
    }
    unsigned c1 = 0, b1 = 0, c1x = 0, d1 = 0;
    const bool osxsave = __get_cpuid(1, &c1, &b1, &c1x, &d1) != 0 && (c1x & (1u << 27)) != 0;
    // Bits 17 and 18 of XCR0: the OS saves the tile configuration and data.
    if (!osxsave || (xcr0() & (3ull << 17)) != (3ull << 17)) {
        s.reason = "the operating system does not save AMX tile state";
        return s;
    }
    if (syscall(SYS_arch_prctl, archReqXcompPerm, xfeatureXtileData) != 0) {
        s.reason = std::string("the kernel refused AMX tile state (") + std::strerror(errno) + ")";
        return s;
    }
    return s;
}

const AmxState& state() {
    static const AmxState s = probe();
    return s;
}

} // namespace

namespace {
thread_local const void* loadedConfig = nullptr;
} // namespace

void amxLoadTileConfig(const void* config) {
    if (loadedConfig != config) {
        __asm__ volatile("ldtilecfg %0" : : "m"(*static_cast<const char(*)[64]>(config)));
        loadedConfig = config;
    }
}

void amxReleaseTiles() {
    if (loadedConfig != nullptr) {
        __asm__ volatile("tilerelease" ::: "memory");
        loadedConfig = nullptr;
    }
}

bool amxUsable(AmxKind kind) {
    const AmxState& s = state();
    return s.reason.empty() && (kind == AmxKind::Bf16 ? s.bf16 : s.int8);
}

std::string amxUnavailableReason(AmxKind kind) {
    const AmxState& s = state();
    if (!s.reason.empty()) {
        return s.reason;
    }
    if (kind == AmxKind::Bf16 ? !s.bf16 : !s.int8) {
        return kind == AmxKind::Bf16 ? "the CPU has no AMX bfloat16 products" : "the CPU has no AMX int8 products";
    }
    return {};
}

} // namespace qm
