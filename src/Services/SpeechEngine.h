#pragma once

#include "Services/SpeechRecognizer.h"

#include <filesystem>
#include <memory>
#include <stop_token>

// The speech-recognition engine behind the speech service: makes a recogniser from a downloaded model folder.
class SpeechEngine {
public:
    virtual ~SpeechEngine() = default;

    // The Whisper engine of this build.
    static std::unique_ptr<SpeechEngine> createDefault();

    // Loads and prewarms the model in `folder`; blocking, on the service's worker; throws with a readable text.
    virtual std::shared_ptr<SpeechRecognizer> load(const std::filesystem::path& folder, std::stop_token stop) = 0;
    // The decoder's maximum token context, used as the sample length.
    virtual int maxTokenContext() const = 0;
};
