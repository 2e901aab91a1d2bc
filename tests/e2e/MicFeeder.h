#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

// Writes raw PCM (s16le, 48 kHz stereo) into the test sound server's microphone fifo at real-time rate,
// since a pipe source plays whatever arrives as fast as it arrives.
class MicFeeder {
public:
    static constexpr int bytesPerSecond = 48000 * 2 * 2;

    explicit MicFeeder(QString fifoPath);
    ~MicFeeder();
    MicFeeder(const MicFeeder&) = delete;
    MicFeeder& operator=(const MicFeeder&) = delete;

    // Starts writing `pcm` in the background; false when the fifo cannot be opened.
    bool start(QByteArray pcm);
    bool isDone() const { return done.load(); }
    // Ends the writing early and waits for the writer.
    void stop();

    static QByteArray silence(double seconds);

private:
    QString path;
    std::thread writer;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> done{true};
};
