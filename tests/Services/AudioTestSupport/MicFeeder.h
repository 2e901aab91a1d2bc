#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

// Writes interleaved s16 frames into a pipe source's fifo at real-time rate, 10 ms per write, on its own
// thread: a pipe source is not paced and delivers nothing while nobody writes.
class MicFeeder {
public:
    MicFeeder(QString fifoPath, int sampleRate, int channels);
    ~MicFeeder();

    void start(std::vector<int16_t> frames);
    // Blocks until everything was written.
    void wait();
    bool finished() const { return finished_; }

private:
    QString fifoPath_;
    int sampleRate_;
    int channels_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    std::atomic<bool> cancel_{false};
};
