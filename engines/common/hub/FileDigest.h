#pragma once

#include <filesystem>
#include <string>

namespace qm::hub {

// Content hashes the hub publishes for its files, as lower-case hex.
struct FileDigest {
    static std::string sha256(const std::filesystem::path& file);      // LFS files: the "sha256" of the listing
    static std::string gitBlobSha1(const std::filesystem::path& file); // regular files: the git blob id
};

} // namespace qm::hub
