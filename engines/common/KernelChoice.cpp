#include "common/KernelChoice.h"

#include <nlohmann/json.hpp>

#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <filesystem>
#include <fstream>
#include <link.h>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

#ifndef QM_ENGINE_BUILD_ID
#define QM_ENGINE_BUILD_ID "unknown"
#endif

namespace qm {

namespace {

std::mutex& choiceMutex() {
    static std::mutex m;
    return m;
}

std::string& fileOverride() {
    static std::string path;
    return path;
}

bool& fileOverridden() {
    static bool set = false;
    return set;
}

std::map<std::string, KernelChoiceResult>& choicesThisRun() {
    static std::map<std::string, KernelChoiceResult> choices;
    return choices;
}

std::string defaultFile() {
    namespace fs = std::filesystem;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        return (fs::path(state) / "Quillmic" / "kernels.json").string();
    }
    if (const char* home = std::getenv("HOME"); home && *home == '/') {
        return (fs::path(home) / ".local" / "state" / "Quillmic" / "kernels.json").string();
    }
    return {};
}

std::string brandString() {
    unsigned regs[12] = {};
    unsigned top = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000, &top, &b, &c, &d) == 0 || top < 0x80000004) {
        return {};
    }
    for (unsigned i = 0; i < 3; ++i) {
        __get_cpuid(0x80000002 + i, &regs[4 * i], &regs[4 * i + 1], &regs[4 * i + 2], &regs[4 * i + 3]);
    }
    std::string s(reinterpret_cast<const char*>(regs), sizeof regs);
    s.resize(std::strlen(s.c_str()));
    return s;
}

// The running program's GNU build-id in hex: it changes with every change to the code linked in, where a version
// string does not. Empty where the linker wrote none.
std::string programBuildId() {
    std::string id;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) -> int {
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE) {
                    continue;
                }
                const auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
                const unsigned char* end = p + ph.p_memsz;
                while (p + sizeof(ElfW(Nhdr)) <= end) {
                    const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(p);
                    const unsigned char* name = p + sizeof(ElfW(Nhdr));
                    const unsigned char* desc = name + ((note->n_namesz + 3) & ~3u);
                    if (desc + note->n_descsz > end) {
                        break;
                    }
                    if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                        static const char hex[] = "0123456789abcdef";
                        auto* text = static_cast<std::string*>(out);
                        for (unsigned j = 0; j < note->n_descsz; ++j) {
                            text->push_back(hex[desc[j] >> 4]);
                            text->push_back(hex[desc[j] & 15]);
                        }
                        return 1;
                    }
                    p = desc + ((note->n_descsz + 3) & ~3u);
                }
            }
            return 1; // the first object is the program itself
        },
        &id);
    return id;
}

// What the remembered choice belongs to: another CPU, build or candidate list measures again.
std::string keyFor(const std::string& family, const std::vector<KernelCandidate>& candidates) {
    static const std::string build = [] {
        const std::string id = programBuildId();
        return id.empty() ? std::string(QM_ENGINE_BUILD_ID) : id;
    }();
    std::string key = cpuModelName() + "|" + build + "|" + family;
    for (const KernelCandidate& c : candidates) {
        key += "|" + c.name;
    }
    return key;
}

nlohmann::json readFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return nlohmann::json::object();
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

std::optional<KernelChoiceResult> remembered(const nlohmann::json& file, const std::string& key,
                                             const std::vector<KernelCandidate>& candidates) {
    const auto entry = file.find(key);
    if (entry == file.end() || !entry->is_object()) {
        return std::nullopt;
    }
    const auto chosen = entry->find("chosen");
    const auto rates = entry->find("rates");
    if (chosen == entry->end() || !chosen->is_string() || rates == entry->end() || !rates->is_object()) {
        return std::nullopt;
    }
    KernelChoiceResult r;
    r.remembered = true;
    r.chosen = chosen->get<std::string>();
    bool known = false;
    for (const KernelCandidate& c : candidates) {
        const auto rate = rates->find(c.name);
        if (rate == rates->end() || !rate->is_number()) {
            return std::nullopt;
        }
        r.measured.push_back({c.name, rate->get<double>()});
        known = known || c.name == r.chosen;
    }
    return known ? std::optional(r) : std::nullopt;
}

// Written beside the file and renamed over it, so a reader never sees half of it.
void writeFile(const std::string& path, const nlohmann::json& j) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::trunc);
        if (!out) {
            return;
        }
        out << j.dump(2) << "\n";
        if (!out.flush()) {
            out.close();
            fs::remove(temp, ec);
            return;
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
    }
}

} // namespace

std::string cpuModelName() {
    static const std::string name = [] {
        std::ifstream in("/proc/cpuinfo");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("model name", 0) == 0) {
                const size_t colon = line.find(':');
                if (colon != std::string::npos) {
                    size_t begin = line.find_first_not_of(" \t", colon + 1);
                    return begin == std::string::npos ? std::string() : line.substr(begin);
                }
            }
        }
        return brandString();
    }();
    return name;
}

void setKernelChoiceFile(const std::string& path) {
    std::lock_guard lock(choiceMutex());
    fileOverride() = path;
    fileOverridden() = true;
    choicesThisRun().clear();
}

std::string kernelChoiceFile() {
    std::lock_guard lock(choiceMutex());
    return fileOverridden() ? fileOverride() : defaultFile();
}

KernelChoiceResult chooseFastestKernel(const std::string& family, const std::vector<KernelCandidate>& candidates) {
    if (candidates.empty()) {
        throw std::invalid_argument("chooseFastestKernel: no candidates for " + family);
    }
    const std::string key = keyFor(family, candidates);
    const std::string path = kernelChoiceFile();
    // Held while measuring: two threads asking for one family must not measure side by side and see half the rate.
    std::lock_guard lock(choiceMutex());
    if (const auto it = choicesThisRun().find(key); it != choicesThisRun().end()) {
        return it->second;
    }
    nlohmann::json file = path.empty() ? nlohmann::json::object() : readFile(path);
    if (auto r = remembered(file, key, candidates)) {
        choicesThisRun()[key] = *r;
        return *r;
    }
    KernelChoiceResult r;
    size_t best = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        r.measured.push_back({candidates[i].name, candidates[i].measure()});
        if (r.measured[i].rate > r.measured[best].rate) {
            best = i;
        }
    }
    r.chosen = candidates[best].name;
    if (!path.empty()) {
        nlohmann::json rates = nlohmann::json::object();
        for (const KernelMeasurement& m : r.measured) {
            rates[m.name] = m.rate;
        }
        file[key] = {{"chosen", r.chosen}, {"rates", rates}};
        writeFile(path, file);
    }
    choicesThisRun()[key] = r;
    return r;
}

} // namespace qm
