#include "MicFeeder.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

MicFeeder::MicFeeder(QString fifoPath, int sampleRate, int channels)
    : fifoPath_(std::move(fifoPath)), sampleRate_(sampleRate), channels_(channels) {}

MicFeeder::~MicFeeder() {
    cancel_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void MicFeeder::start(std::vector<int16_t> frames) {
    finished_ = false;
    thread_ = std::thread([this, frames = std::move(frames)] {
        int fd = ::open(fifoPath_.toLocal8Bit().constData(), O_WRONLY);
        if (fd >= 0) {
            const std::size_t chunk = static_cast<std::size_t>(sampleRate_ / 100 * channels_);
            auto next = std::chrono::steady_clock::now();
            for (std::size_t offset = 0; offset < frames.size() && !cancel_; offset += chunk) {
                std::size_t count = std::min(chunk, frames.size() - offset);
                const char* bytes = reinterpret_cast<const char*>(frames.data() + offset);
                std::size_t left = count * sizeof(int16_t);
                while (left > 0) {
                    ssize_t written = ::write(fd, bytes, left);
                    if (written <= 0) {
                        break;
                    }
                    bytes += written;
                    left -= static_cast<std::size_t>(written);
                }
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
            ::close(fd);
        }
        finished_ = true;
    });
}

void MicFeeder::wait() {
    if (thread_.joinable()) {
        thread_.join();
    }
}
