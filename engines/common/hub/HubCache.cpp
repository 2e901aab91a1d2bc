#include "common/hub/HubCache.h"

#include "common/hub/FileDigest.h"
#include "common/hub/RepositoryLock.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace qm::hub {
namespace fs = std::filesystem;

fs::path HubCache::defaultRoot() {
    if (const char* cache = std::getenv("HF_HUB_CACHE"); cache && *cache) {
        return cache;
    }
    if (const char* home = std::getenv("HF_HOME"); home && *home) {
        return fs::path(home) / "hub";
    }
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / ".cache" / "huggingface" / "hub";
}

HubCache::HubCache(fs::path root) : root_(std::move(root)) {}

fs::path HubCache::repoFolder(const std::string& repo) const {
    if (!HubClient::isSafeRepoName(repo)) {
        throw HubError(HubError::Kind::BadResponse, "not a repository name: " + repo);
    }
    std::string name = "models--" + repo;
    name.replace(name.find('/'), 1, "--");
    return root_ / name;
}

std::optional<fs::path> HubCache::localSnapshot(const std::string& repo, const std::string& revision,
                                                const std::vector<std::string>& required) const {
    if (!HubClient::isSafeRepoName(repo) || !HubClient::isSafeRelativePath(revision)) {
        return std::nullopt;
    }
    const fs::path base = repoFolder(repo);
    std::string commit = revision;
    if (std::ifstream ref(base / "refs" / revision); ref) {
        std::getline(ref, commit);
    }
    if (!HubClient::isSafeRelativePath(commit)) {
        return std::nullopt;
    }
    const fs::path snapshot = base / "snapshots" / commit;
    std::error_code ec;
    if (!fs::is_directory(snapshot, ec)) {
        return std::nullopt;
    }
    for (const auto& path : required) {
        if (!HubClient::isSafeRelativePath(path) || !fs::is_regular_file(snapshot / path, ec)) {
            return std::nullopt; // a dangling link (blob missing) counts as absent
                                 // too
        }
    }
    return snapshot;
}

std::vector<std::string> HubCache::setAsideDamaged(const std::string& repo, const fs::path& snapshot,
                                                   std::stop_token stop) const {
    const RepositoryLock lock(repoFolder(repo), stop);
    std::vector<fs::path> links;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(snapshot, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code kind;
        if (it->is_symlink(kind)) {
            links.push_back(it->path());
        }
    }
    std::vector<std::string> damaged;
    for (const fs::path& link : links) {
        const fs::path target = fs::read_symlink(link, ec);
        const std::string etag = target.filename().string();
        const fs::path blob = link.parent_path() / target;
        if (ec || !fs::is_regular_file(blob, ec)) {
            continue;
        }
        // A blob not named by a hash has nothing to be checked against.
        if (FileDigest::matchesEtag(blob, etag).value_or(true)) {
            continue;
        }
        fs::rename(blob, fs::path(blob.string() + ".damaged"), ec);
        if (ec) {
            throw HubError(HubError::Kind::Io, "cannot set aside " + blob.string() + ": " + ec.message());
        }
        fs::remove(link, ec);
        damaged.push_back(link.lexically_relative(snapshot).generic_string());
    }
    return damaged;
}

fs::path HubCache::download(const HubClient& client, const RepositoryDownload::Request& request,
                            const RepositoryDownload::Progress& progress, std::stop_token stop) const {
    // Held until the snapshot links and the ref are written: a second download of the repository waits for it.
    const RepositoryLock lock(repoFolder(request.repo), stop);
    const RepoListing listing = client.listFiles(request.repo, request.revision, stop);
    const std::vector<HubFile> files = request.select ? request.select(listing) : listing.files;
    const std::string commit = listing.commit.empty() ? request.revision : listing.commit;
    if (!HubClient::isSafeRelativePath(commit) || !HubClient::isSafeRelativePath(request.revision)) {
        throw HubError(HubError::Kind::BadResponse, "unsafe revision for " + request.repo + ": " + commit);
    }
    const fs::path base = repoFolder(request.repo);
    const fs::path blobs = base / "blobs";
    const fs::path snapshot = base / "snapshots" / commit;
    std::error_code ec;
    fs::create_directories(blobs, ec);
    fs::create_directories(snapshot, ec);
    if (ec) {
        throw HubError(HubError::Kind::Io, "cannot create " + snapshot.string() + ": " + ec.message());
    }

    uint64_t total = 0;
    uint64_t sum = 0;
    for (const auto& f : files) {
        total += f.size;
    }
    const auto report = [&](uint64_t extra) {
        if (progress) {
            progress(total == 0 ? 1.0 : static_cast<double>(sum + extra) / static_cast<double>(total));
        }
    };
    for (const auto& file : files) {
        if (!HubClient::isSafeRelativePath(file.etag())) {
            throw HubError(HubError::Kind::BadResponse, "unsafe object id for " + file.path);
        }
        const fs::path blob = blobs / file.etag();
        if (!(fs::is_regular_file(blob, ec) && fs::file_size(blob, ec) == file.size)) {
            client.downloadFile(
                request.repo, commit, file, blob, blobs / (file.etag() + ".incomplete"),
                [&](uint64_t bytes) { report(bytes); }, stop);
        }
        sum += file.size;
        report(0);

        const fs::path link = snapshot / file.path;
        fs::create_directories(link.parent_path(), ec);
        fs::path relative = fs::path("..") / ".." / "blobs" / file.etag();
        for (auto depth = std::count(file.path.begin(), file.path.end(), '/'); depth > 0; --depth) {
            relative = fs::path("..") / relative;
        }
        fs::remove(link, ec);
        fs::create_symlink(relative, link, ec);
        if (ec) {
            throw HubError(HubError::Kind::Io, "cannot link " + link.string() + ": " + ec.message());
        }
    }
    if (request.revision != commit) {
        fs::create_directories((base / "refs" / request.revision).parent_path(), ec);
        std::ofstream ref(base / "refs" / request.revision, std::ios::binary | std::ios::trunc);
        ref << commit;
    }
    return snapshot;
}

} // namespace qm::hub
