#pragma once

#include <filesystem>
#include <stop_token>

namespace qm::hub {

// Exclusive hold on one repository's download, across processes: an advisory lock (flock) on a file beside the
// repository's files. A second download of the same repository, in this process or another, waits here until the
// first has renamed its files into place, so two writers never share a partial file.
class RepositoryLock {
public:
    static constexpr const char* fileName = ".quillmic-download.lock";

    // Waits for the lock on <folder>/.quillmic-download.lock (the folder is created). Throws HubError: Cancelled
    // when `stop` is requested while waiting, Io when the lock file cannot be opened.
    RepositoryLock(const std::filesystem::path& folder, std::stop_token stop);
    ~RepositoryLock();
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

private:
    int fd_ = -1;
};

} // namespace qm::hub
