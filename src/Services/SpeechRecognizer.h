#pragma once

#include "Services/SpeechDecodingOptions.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

// A loaded speech model as the speech service uses it. Called on the service's worker thread only.
class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;

    virtual std::optional<QString> modelFolder() const = 0;
    // Tokenizer; an absent special-token begin means the recogniser offers no tokenizer.
    virtual std::optional<int32_t> specialTokenBegin() const = 0;
    virtual std::vector<int32_t> encode(const QString& text) const = 0;
    // 16 kHz mono samples to the texts of the results; throws the engine's errors. The engine looks at `cancel`
    // between decoder steps and between windows, and throws once it is set.
    virtual std::vector<QString> transcribe(const std::vector<float>& samples, const SpeechDecodingOptions& options,
                                            const std::atomic<bool>& cancel) = 0;
};
