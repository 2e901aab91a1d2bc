#include "MicFeeder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

MicFeeder::MicFeeder(QString fifoPath) : path(std::move(fifoPath)) {}

MicFeeder::~MicFeeder() {
    stop();
}

QByteArray MicFeeder::silence(double seconds) {
    const auto frames = static_cast<qsizetype>(seconds * 48000);
    return QByteArray(frames * 4, '\0');
}

bool MicFeeder::start(QByteArray pcm) {
    stop();
    // Non-blocking open: the sound server holds the fifo open, and if it does not the test must fail, not hang.
    // The writes stay non-blocking too: with nothing recording from the source the server may stop reading the
    // fifo, and a stop must end the writer even then.
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    stopRequested = false;
    done = false;
    writer = std::thread([this, fd, pcm = std::move(pcm)] {
        using Clock = std::chrono::steady_clock;
        // 10 ms per write keeps the source's latency small.
        constexpr qsizetype chunk = bytesPerSecond / 100;
        const auto begin = Clock::now();
        for (qsizetype offset = 0, n = 0; offset < pcm.size() && !stopRequested; offset += chunk, ++n) {
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(10 * n));
            const qsizetype size = std::min(chunk, pcm.size() - offset);
            qsizetype written = 0;
            while (written < size && !stopRequested) {
                const ssize_t r = ::write(fd, pcm.constData() + offset + written, static_cast<size_t>(size - written));
                if (r > 0) {
                    written += r;
                } else if (r < 0 && errno == EAGAIN) {
                    pollfd writable{fd, POLLOUT, 0};
                    ::poll(&writable, 1, 20);
                } else {
                    break;
                }
            }
        }
        ::close(fd);
        done = true;
    });
    return true;
}

void MicFeeder::stop() {
    stopRequested = true;
    if (writer.joinable()) {
        writer.join();
    }
}
