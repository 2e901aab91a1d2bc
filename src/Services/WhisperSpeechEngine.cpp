#include "Services/WhisperSpeechEngine.h"

#include <stdexcept>

std::unique_ptr<SpeechEngine> SpeechEngine::createDefault() {
    return std::make_unique<WhisperSpeechEngine>();
}

// Bridged to qm::whisper::Recognizer as soon as the engine's public header is in the tree.
std::shared_ptr<SpeechRecognizer> WhisperSpeechEngine::load(const std::filesystem::path& folder, std::stop_token) {
    throw std::runtime_error("the Whisper engine is not part of this build (model folder " + folder.string() + ")");
}

int WhisperSpeechEngine::maxTokenContext() const {
    return 224;
}
