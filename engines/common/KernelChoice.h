#pragma once

// The fastest of several kernels that compute the same thing, measured on this CPU once and remembered.
//
//   std::vector<qm::KernelCandidate> candidates{{"avx512", [] { return rateOfF32(); }},
//                                               {"amx-bf16", [] { return rateOfAmx(); }}};
//   const qm::KernelChoiceResult r = qm::chooseFastestKernel("whisper.gemm", candidates);
//   // r.chosen is "amx-bf16" or "avx512"; r.measured holds each rate when it was measured in this run
//
// measure() runs a few milliseconds of a representative product and returns its rate (higher is faster, any unit
// shared by one family's candidates). Results are kept in a small JSON file, keyed by the CPU's model name, the
// build and the family, so a later start on the same CPU and build chooses without measuring; a candidate list
// that differs from the remembered one is measured again. A damaged or unwritable file only costs a measurement.
// Thread safe: one family is measured once a process, whoever asks first.

#include <functional>
#include <string>
#include <vector>

namespace qm {

struct KernelCandidate {
    std::string name;
    std::function<double()> measure;
};

struct KernelMeasurement {
    std::string name;
    double rate = 0;
};

struct KernelChoiceResult {
    std::string chosen;
    std::vector<KernelMeasurement> measured; // this run's or the remembered rates, in the candidates' order
    bool remembered = false;                 // taken from the file, nothing measured
};

// The candidate with the highest rate (the first on a tie). The candidates must not be empty.
KernelChoiceResult chooseFastestKernel(const std::string& family, const std::vector<KernelCandidate>& candidates);

// Where the choices are kept: $XDG_STATE_HOME/Quillmic/kernels.json (~/.local/state when unset) unless set here;
// an empty path keeps nothing. Tests point it at their own folder.
void setKernelChoiceFile(const std::string& path);
std::string kernelChoiceFile();

// The CPU's model name as /proc/cpuinfo gives it (the CPUID brand string where that file is unreadable).
std::string cpuModelName();

} // namespace qm
