#pragma once

#include "Platform/AudioSystem.h"

#include <memory>
#include <optional>
#include <vector>

// An AudioSystem for logic tests: the sources and the input format are what the test sets; every input it
// creates records what it was asked, and the test delivers blocks or a failure through it.
class FakeAudioSystem : public AudioSystem {
public:
    // What one created input was asked, and its handlers. Shared with the input, so it outlives it.
    struct InputRecord {
        QString requestedDevice; // the last setDevice argument
        bool deviceRequested = false;
        int blockFrames = 0;
        std::optional<double> convertTo;
        bool tapInstalled = false;
        bool tapRemoved = false;
        bool started = false;
        bool stopped = false;
        AudioInput::BlockHandler onBlock;
        AudioInput::FailureHandler onFailure;

        // Calls the tap as the stream thread would; only while started and not stopped.
        void deliver(std::vector<float> samples);
        void fail(const AudioInput::Error& error);
    };

    std::vector<AudioSource> sourceList;
    AudioInput::Format format{16000, 1};
    int setDeviceStatus = 0;
    bool converterAvailable = true;
    std::optional<AudioInput::Error> startError;

    std::vector<std::shared_ptr<InputRecord>> inputs;
    std::shared_ptr<InputRecord> lastInput() const { return inputs.empty() ? nullptr : inputs.back(); }

    std::vector<AudioSource> sources() override { return sourceList; }
    std::unique_ptr<AudioInput> createInput() override;
};
