#pragma once

#include "Platform/AudioSystem.h"

// The capture side of a PulseAudio server. Each call opens its own short connection, so a server that went
// away and came back is simply found again.
class PulseAudioSystem : public AudioSystem {
public:
    std::vector<AudioSource> sources() override;
    std::unique_ptr<AudioInput> createInput() override;
};
