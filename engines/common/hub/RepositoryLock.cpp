#include "common/hub/RepositoryLock.h"

#include "common/hub/HubError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace qm::hub {

RepositoryLock::RepositoryLock(const std::filesystem::path& folder, std::stop_token stop) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file = folder / fileName;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw HubError(HubError::Kind::Io, "cannot open " + file.string() + ": " + std::strerror(errno));
    }
    // Polled rather than blocking, so that a stop request ends the wait.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK && error != EINTR) {
            ::close(fd_);
            throw HubError(HubError::Kind::Io, "cannot lock " + file.string() + ": " + std::strerror(error));
        }
        if (stop.stop_requested()) {
            ::close(fd_);
            throw HubError(HubError::Kind::Cancelled, "download cancelled while waiting for " + file.string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

RepositoryLock::~RepositoryLock() {
    // Closing the descriptor releases the lock.
    ::close(fd_);
}

} // namespace qm::hub
