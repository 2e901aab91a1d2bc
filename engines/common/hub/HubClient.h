#pragma once

// Client of the public model hub (https://huggingface.co, or $HF_ENDPOINT) on
// libcurl.
//
//   qm::hub::HubClient hub;                                   // endpoint from
//   HF_ENDPOINT auto listing = hub.listFiles("openai/whisper-large-v3-turbo");
//   for (const auto& f : listing.files)
//       hub.downloadFile(listing.repo, listing.commit, f, dir / f.path, dir /
//       (f.etag() + ".incomplete"), {}, stop);
//
// Proxies: libcurl reads http_proxy, HTTPS_PROXY, ALL_PROXY and NO_PROXY from
// the environment. Thread safety: a client holds only its options; calls on one
// client may run on several threads at once.

#include "common/hub/HubError.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace qm::hub {

struct HubFile {
    std::string path;   // inside the repository, '/'-separated, checked to stay inside it
    uint64_t size = 0;  // bytes
    std::string sha256; // LFS files: hex sha256 of the content; empty for regular files
    std::string blobId; // git object id: sha1 of "blob <size>\0" + content
    // The hub's ETag for the content: the sha256 for LFS files, else the git blob
    // id.
    const std::string& etag() const { return sha256.empty() ? blobId : sha256; }
};

struct RepoListing {
    std::string repo;   // "owner/name"
    std::string commit; // the commit the listing describes; downloads resolve against it
    std::vector<HubFile> files;
    const HubFile* find(const std::string& path) const;
};

struct HubClientOptions {
    std::string endpoint; // empty: $HF_ENDPOINT, else https://huggingface.co
    std::string token;    // bearer token sent to the hub (not to redirect targets);
                          // empty: none
    long connectTimeoutSeconds = 15;
    long stallTimeoutSeconds = 30; // less than one byte per second for this long
                                   // counts as a broken connection
    int attempts = 3;              // per file; each later attempt resumes where the broken one stopped
    long retryPauseMilliseconds = 500;
};

class HubClient {
public:
    // Called with the number of bytes of the file that are on disk so far.
    using ByteProgress = std::function<void(uint64_t bytes)>;

    explicit HubClient(HubClientOptions options = {});

    static std::string defaultEndpoint(); // $HF_ENDPOINT without a trailing
                                          // slash, else https://huggingface.co
    const std::string& endpoint() const { return options_.endpoint; }
    const HubClientOptions& options() const { return options_; }

    // The files of a repository at a revision (branch, tag or commit), with sizes
    // and hashes.
    RepoListing listFiles(const std::string& repo, const std::string& revision = "main",
                          std::stop_token stop = {}) const;

    // Downloads one file into `partial`, resuming what an earlier attempt left
    // there, checks size and hash, and only then renames it to `target`. A
    // corrupt partial is deleted and fetched once more; a broken connection keeps it.
    void downloadFile(const std::string& repo, const std::string& revision, const HubFile& file,
                      const std::filesystem::path& target, const std::filesystem::path& partial,
                      const ByteProgress& progress = {}, std::stop_token stop = {}) const;

    // Repository names and file paths come from outside: both must stay inside
    // the folders they name.
    static bool isSafeRepoName(const std::string& repo);
    static bool isSafeRelativePath(const std::string& path);
    // Exactly `length` lowercase hex digits: the only digests taken from a
    // listing, since they name files on disk.
    static bool isHexDigest(const std::string& text, size_t length);
    // The hub's answer to a listing request; `what` names the request in
    // errors. Throws HubError (BadResponse) for anything malformed or unsafe.
    static RepoListing parseListing(const std::string& body, const std::string& what);

private:
    void downloadOnce(const std::string& url, const HubFile& file, const std::filesystem::path& partial,
                      const ByteProgress& progress, std::stop_token stop) const;

    HubClientOptions options_;
};

} // namespace qm::hub
