#pragma once
// Helpers shared by the fuzz harnesses: every harness is one LLVMFuzzerTestOneInput over bytes, built either with
// libFuzzer (the fuzz build) or with ReplayMain.cpp, which feeds it the saved inputs of regressions/<harness>/.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace qm::fuzz {

inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A file of this process's own under /tmp holding the input, for readers that take a path.
inline std::filesystem::path writeFile(const std::string& name, std::string_view content) {
    const auto dir = std::filesystem::temp_directory_path() / ("quillmic-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto file = dir / name;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
}

} // namespace qm::fuzz
