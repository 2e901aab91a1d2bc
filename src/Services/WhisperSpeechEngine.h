#pragma once

#include "Services/SpeechEngine.h"

// The speech engine of this build on engines/whisper.
class WhisperSpeechEngine : public SpeechEngine {
public:
    std::shared_ptr<SpeechRecognizer> load(const std::filesystem::path& folder, std::stop_token stop) override;
    int maxTokenContext() const override;
};
