#pragma once

#include "Platform/AudioInput.h"
#include "Platform/AudioSource.h"

#include <memory>
#include <vector>

// The sound server's capture side: its sources and new input streams.
// Thread safety: the calls may come from any thread; each call is self-contained.
class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // Every source in the server's order; empty when the server cannot be reached.
    virtual std::vector<AudioSource> sources() = 0;
    // A new stream, not yet connected to anything.
    virtual std::unique_ptr<AudioInput> createInput() = 0;

    static std::unique_ptr<AudioSystem> createDefault();
};
