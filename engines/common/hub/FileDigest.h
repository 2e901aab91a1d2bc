#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qm::hub {

// Content hashes the hub publishes for its files, as lower-case hex.
struct FileDigest {
    static std::string sha256(const std::filesystem::path& file);      // LFS files: the "sha256" of the listing
    static std::string gitBlobSha1(const std::filesystem::path& file); // regular files: the git blob id
    // Whether the file's content has the etag the listing gave it (its sha256, or its git blob id for a small
    // file); nothing when the etag is neither.
    static std::optional<bool> matchesEtag(const std::filesystem::path& file, const std::string& etag);
};

} // namespace qm::hub
