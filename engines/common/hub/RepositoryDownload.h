#pragma once

// A repository's files downloaded into a plain folder: <folder>/<path in the
// repository>.
//
//   qm::hub::RepositoryDownload::Request
//   request{"openai/whisper-large-v3-turbo", "main", pickFiles}; if
//   (!RepositoryDownload::isComplete(folder))
//       RepositoryDownload::run(HubClient{}, request, folder, [](double f) {
//       ... }, stop);
//
// Files arrive under <folder>/.partial/<etag>.incomplete and are renamed into
// place only when whole and verified. The manifest
// <folder>/.quillmic-download.json is written last: a folder with a manifest
// whose files all have their recorded sizes is complete and is used without any
// network access. A download holds the folder's RepositoryLock from the listing
// to the manifest, so a second one (another thread or process) waits for it.

#include "common/hub/HubClient.h"

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace qm::hub {

class RepositoryDownload {
public:
    struct Request {
        std::string repo;
        std::string revision = "main";
        // Picks the files to fetch from the listing; empty: all of them. May throw
        // HubError for a listing that lacks what the caller needs.
        std::function<std::vector<HubFile>(const RepoListing&)> select;
    };
    // Fraction 0…1 of the bytes of all selected files that are on disk.
    using Progress = std::function<void(double fraction)>;

    static constexpr const char* manifestName = ".quillmic-download.json";
    static constexpr const char* partialFolderName = ".partial";

    static bool isComplete(const std::filesystem::path& folder);
    // Checks every file of the manifest against the hash the listing gave for it; those that differ are renamed
    // to <path>.damaged and the manifest is removed, so the next run fetches them again. Returns their paths
    // (empty when every file matches or there is no manifest). Throws HubError (Io) when one cannot be moved.
    static std::vector<std::string> setAsideDamaged(const std::filesystem::path& folder, std::stop_token stop = {});
    static void run(const HubClient& client, const Request& request, const std::filesystem::path& folder,
                    const Progress& progress = {}, std::stop_token stop = {});
};

} // namespace qm::hub
