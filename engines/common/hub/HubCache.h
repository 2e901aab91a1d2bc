#pragma once

// The standard hub cache that other tools share:
// <root>/models--<owner>--<name>/{blobs,snapshots,refs}. blobs/<etag> holds
// each file once, snapshots/<commit>/<path> links to it, refs/<revision> names
// the commit.
//
//   qm::hub::HubCache cache;                                   //
//   $HF_HUB_CACHE, $HF_HOME/hub, ~/.cache/... auto folder =
//   cache.localSnapshot(repo, "main", {"config.json", "model.safetensors"}); if
//   (!folder) folder = cache.download(HubClient{}, {repo, "main", pick},
//   progress, stop);
//
// A download holds the repository's RepositoryLock throughout, so a second one
// (another thread or process) waits for it and then finds the blobs in place.

#include "common/hub/RepositoryDownload.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::hub {

class HubCache {
public:
    static std::filesystem::path defaultRoot();
    explicit HubCache(std::filesystem::path root = defaultRoot());

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path repoFolder(const std::string& repo) const; // models--owner--name

    // The snapshot folder when refs/<revision> (or the revision as a commit) has
    // one holding every `required` path; no network.
    std::optional<std::filesystem::path> localSnapshot(const std::string& repo, const std::string& revision,
                                                       const std::vector<std::string>& required) const;

    // Lists the repository, fetches the selected files that the cache lacks
    // (resuming blobs/<etag>.incomplete), links them into the commit's snapshot,
    // records refs/<revision>, and returns the snapshot folder.
    std::filesystem::path download(const HubClient& client, const RepositoryDownload::Request& request,
                                   const RepositoryDownload::Progress& progress = {}, std::stop_token stop = {}) const;

    // Checks every file of a snapshot of `repo` against the hash its blob is named by (the listing's etag when it
    // was downloaded); a blob that differs is renamed to <etag>.damaged and its link removed, so the next download
    // fetches it again. Returns the paths set aside (empty when all match). Throws HubError (Io) when one cannot
    // be moved.
    std::vector<std::string> setAsideDamaged(const std::string& repo, const std::filesystem::path& snapshot,
                                             std::stop_token stop = {}) const;

private:
    std::filesystem::path root_;
};

} // namespace qm::hub
