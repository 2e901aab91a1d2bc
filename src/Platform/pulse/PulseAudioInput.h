#pragma once

#include "Platform/AudioInput.h"

#include <memory>

class PulseConnection;
class SampleConverter;
struct pa_stream;

// A PulseAudio record stream in the source's native rate and channel layout, as 32-bit floats. The read
// callback gathers exactly `blockFrames` frames per block and converts each block on the loop thread before
// the handler sees it.
class PulseAudioInput : public AudioInput {
public:
    PulseAudioInput();
    ~PulseAudioInput() override;

    int setDevice(const QString& sourceName) override;
    Format inputFormat() override;
    bool installTap(int blockFrames, std::optional<double> convertTo, BlockHandler onBlock) override;
    void removeTap() override;
    std::optional<Error> start(FailureHandler onFailure) override;
    void stop() override;

private:
    int ensureConnected();
    int readSourceFormat(const QString& sourceName);
    void readAvailable();
    // The partial last block and the converter's tail, to the handler.
    void deliverTail();
    void fail();
    static void streamReadable(pa_stream* stream, size_t bytes, void* userdata);
    static void streamStateChanged(pa_stream* stream, void* userdata);

    std::unique_ptr<PulseConnection> connection_;
    int connectError_ = 0;
    bool connectTried_ = false;
    QString sourceName_; // "" = the default source
    Format format_;
    bool formatKnown_ = false;

    // Touched on the loop thread once the stream runs; guarded by the loop lock.
    pa_stream* stream_ = nullptr;
    int blockFrames_ = 4096;
    int fragmentFrames_ = 0; // what the server gathers before it sends: the most a stop can miss
    std::unique_ptr<SampleConverter> converter_;
    BlockHandler onBlock_;
    FailureHandler onFailure_;
    std::vector<float> pending_; // interleaved frames not yet a full block
    bool running_ = false;
};
