#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

// One capture stream on the sound server: choose a source, read its format, install a tap that delivers
// fixed-size blocks, start, stop. A new AudioInput serves one recording or one metering run.
//
// Thread safety: one owner calls the methods, one at a time, never from inside a handler. The handlers run on
// the stream's own thread and must not call back into the AudioInput.
class AudioInput {
public:
    struct Format {
        double sampleRate = 0;
        int channels = 0;
    };
    struct Error {
        int code = 0; // the sound server's error number
        QString message;
    };
    // One block: converted mono samples, or the first channel when no conversion runs.
    using BlockHandler = std::function<void(std::vector<float>&& samples)>;
    // The stream died after a successful start (server gone, source removed). Called at most once.
    using FailureHandler = std::function<void(const Error& error)>;

    virtual ~AudioInput() = default;

    // Chooses the source to record from; "" is the server's default source. Returns 0 or the server's error
    // number (the default source is kept then).
    virtual int setDevice(const QString& sourceName) = 0;
    // The chosen source's own rate and channel count; zeros when it cannot be read.
    virtual Format inputFormat() = 0;
    // Blocks of `blockFrames` frames in the input format. With `convertTo`, each block is downmixed to mono and
    // resampled to that rate, the resampler keeping its state from block to block, and gives at most
    // trunc(convertTo × blockFrames ÷ input rate) samples. Returns false when no converter can be made; then,
    // as without `convertTo`, each block's first channel is delivered unconverted.
    virtual bool installTap(int blockFrames, std::optional<double> convertTo, BlockHandler onBlock) = 0;
    virtual void removeTap() = 0;
    // Starts the stream; the error when it does not start.
    virtual std::optional<Error> start(FailureHandler onFailure) = 0;
    // Ends the stream. With a tap installed, what the source captured up to this call reaches the handler
    // first: the sound server's last fragment, the last partial block and the resampler's held-back samples.
    virtual void stop() = 0;
};
