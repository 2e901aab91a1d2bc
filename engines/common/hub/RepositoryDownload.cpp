#include "common/hub/RepositoryDownload.h"

#include "common/hub/FileDigest.h"
#include "common/hub/RepositoryLock.h"

#include <nlohmann/json.hpp>

#include <sys/statvfs.h>

#include <cstdint>
#include <fstream>
#include <set>

namespace qm::hub {
namespace fs = std::filesystem;
namespace {

bool alreadyInPlace(const fs::path& target, const HubFile& file) {
    std::error_code ec;
    if (!fs::is_regular_file(target, ec) || fs::file_size(target, ec) != file.size || ec) {
        return false;
    }
    // Only verified files are renamed into place, but an older revision may have
    // left one of the same size.
    if (!file.sha256.empty()) {
        return FileDigest::sha256(target) == file.sha256;
    }
    return file.blobId.empty() || FileDigest::gitBlobSha1(target) == file.blobId;
}

uint64_t freeBytes(const fs::path& folder) {
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) {
        return UINT64_MAX; // unknown: let the writes tell
    }
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

void writeManifest(const fs::path& folder, const RepoListing& listing, const std::vector<HubFile>& files) {
    nlohmann::json manifest;
    manifest["repo"] = listing.repo;
    manifest["commit"] = listing.commit;
    manifest["files"] = nlohmann::json::array();
    for (const auto& f : files) {
        manifest["files"].push_back({{"path", f.path}, {"size", f.size}, {"etag", f.etag()}});
    }
    const fs::path tmp = folder / (std::string(RepositoryDownload::manifestName) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << manifest.dump(2) << '\n';
        if (!out.flush()) {
            throw HubError(HubError::Kind::Io, "cannot write " + tmp.string());
        }
    }
    std::error_code ec;
    fs::rename(tmp, folder / RepositoryDownload::manifestName, ec);
    if (ec) {
        throw HubError(HubError::Kind::Io, "cannot write the manifest in " + folder.string() + ": " + ec.message());
    }
}

} // namespace

bool RepositoryDownload::isComplete(const fs::path& folder) {
    std::ifstream in(folder / manifestName, std::ios::binary);
    if (!in) {
        return false;
    }
    try {
        const auto manifest = nlohmann::json::parse(in);
        const auto& files = manifest.at("files");
        if (files.empty()) {
            return false;
        }
        for (const auto& f : files) {
            const std::string path = f.at("path").get<std::string>();
            std::error_code ec;
            if (!HubClient::isSafeRelativePath(path) ||
                fs::file_size(folder / path, ec) != f.at("size").get<uint64_t>() || ec) {
                return false;
            }
        }
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

std::vector<std::string> RepositoryDownload::setAsideDamaged(const fs::path& folder, std::stop_token stop) {
    std::vector<std::string> damaged;
    std::ifstream in(folder / manifestName, std::ios::binary);
    if (!in) {
        return damaged;
    }
    const RepositoryLock lock(folder, stop);
    nlohmann::json manifest;
    try {
        manifest = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception&) {
        return damaged;
    }
    in.close();
    const auto files = manifest.value("files", nlohmann::json::array());
    for (const auto& f : files) {
        if (!f.is_object() || !f.value("path", nlohmann::json()).is_string() ||
            !f.value("etag", nlohmann::json()).is_string()) {
            continue;
        }
        const std::string path = f.at("path").get<std::string>();
        const std::string etag = f.at("etag").get<std::string>();
        if (!HubClient::isSafeRelativePath(path)) {
            continue;
        }
        const fs::path file = folder / path;
        std::error_code ec;
        if (!fs::is_regular_file(file, ec)) {
            continue;
        }
        // The etag is the listing's sha256 for large files and the git blob id for the others.
        if (FileDigest::matchesEtag(file, etag).value_or(true)) {
            continue;
        }
        fs::rename(file, fs::path(file.string() + ".damaged"), ec);
        if (ec) {
            throw HubError(HubError::Kind::Io, "cannot set aside " + file.string() + ": " + ec.message());
        }
        damaged.push_back(path);
    }
    if (!damaged.empty()) {
        std::error_code ec;
        fs::remove(folder / manifestName, ec);
    }
    return damaged;
}

void RepositoryDownload::run(const HubClient& client, const Request& request, const fs::path& folder,
                             const Progress& progress, std::stop_token stop) {
    // Held until the manifest is written: a second download of this folder waits, then finds the files in place.
    const RepositoryLock lock(folder, stop);
    const RepoListing listing = client.listFiles(request.repo, request.revision, stop);
    const std::vector<HubFile> files = request.select ? request.select(listing) : listing.files;
    const std::string revision = listing.commit.empty() ? request.revision : listing.commit;

    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw HubError(HubError::Kind::Io, "cannot create " + folder.string());
    }
    // An earlier manifest describes another revision until this download writes
    // its own.
    fs::remove(folder / manifestName, ec);
    const fs::path partials = folder / partialFolderName;
    fs::create_directories(partials, ec);

    // Partials of files that are no longer wanted (or changed since) only take
    // space.
    std::set<std::string> wanted;
    for (const auto& f : files) {
        wanted.insert(f.etag() + ".incomplete");
    }
    for (const auto& entry : fs::directory_iterator(partials, ec)) {
        if (!wanted.count(entry.path().filename().string())) {
            fs::remove(entry.path(), ec);
        }
    }

    uint64_t total = 0;
    uint64_t missing = 0;
    std::vector<bool> done(files.size(), false);
    std::vector<uint64_t> onDisk(files.size(), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        total += files[i].size;
        if (alreadyInPlace(folder / files[i].path, files[i])) {
            done[i] = true;
            onDisk[i] = files[i].size;
            continue;
        }
        const fs::path partial = partials / (files[i].etag() + ".incomplete");
        const uint64_t have = fs::exists(partial, ec) ? fs::file_size(partial, ec) : 0;
        onDisk[i] = std::min(have, files[i].size);
        missing += files[i].size - onDisk[i];
    }
    const uint64_t available = freeBytes(folder);
    if (missing > available) {
        throw HubError(HubError::Kind::DiskFull,
                       "not enough disk space for " + request.repo + ": " + std::to_string(missing / 1000000) +
                           " MB needed, " + std::to_string(available / 1000000) + " MB free in " + folder.string());
    }

    uint64_t sum = 0;
    for (auto b : onDisk) {
        sum += b;
    }
    const auto report = [&] {
        if (progress) {
            progress(total == 0 ? 1.0 : static_cast<double>(sum) / static_cast<double>(total));
        }
    };
    report();
    for (size_t i = 0; i < files.size(); ++i) {
        if (done[i]) {
            continue;
        }
        const HubFile& file = files[i];
        client.downloadFile(
            request.repo, revision, file, folder / file.path, partials / (file.etag() + ".incomplete"),
            [&](uint64_t bytes) {
                sum = sum - onDisk[i] + bytes;
                onDisk[i] = bytes;
                report();
            },
            stop);
        sum = sum - onDisk[i] + file.size;
        onDisk[i] = file.size;
        report();
    }
    fs::remove_all(partials, ec);
    writeManifest(folder, listing, files);
}

} // namespace qm::hub
