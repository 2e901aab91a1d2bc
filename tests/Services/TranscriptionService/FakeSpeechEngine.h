#pragma once

// A speech engine for the service's logic tests: "loads" a folder that holds config.json, records what it is
// asked, and answers with set texts.

#include "Services/SpeechEngine.h"

#include <QString>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>

struct FakeSpeechState {
    std::mutex lock;
    int loads = 0;
    int transcriptions = 0;
    std::vector<QString> texts = {QStringLiteral(" Hello from Quillmic.")};
    std::vector<int32_t> encoded = {11, 50257, 22, 50400, 33}; // two of them at or above the special begin
    std::optional<int32_t> specialBegin = 50257;
    QString lastEncoded;
    std::optional<SpeechDecodingOptions> lastOptions;
    std::string engineError; // non-empty: transcribe throws EngineFailure with it
};

struct EngineFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FakeRecognizer : public SpeechRecognizer {
public:
    FakeRecognizer(std::shared_ptr<FakeSpeechState> s, std::filesystem::path f)
        : state(std::move(s)), folder(std::move(f)) {}
    std::optional<QString> modelFolder() const override { return QString::fromStdString(folder.string()); }
    std::optional<int32_t> specialTokenBegin() const override { return state->specialBegin; }
    std::vector<int32_t> encode(const QString& text) const override {
        std::lock_guard g(state->lock);
        state->lastEncoded = text;
        return state->encoded;
    }
    std::vector<QString> transcribe(const std::vector<float>&, const SpeechDecodingOptions& options,
                                    const std::atomic<bool>&) override {
        std::lock_guard g(state->lock);
        ++state->transcriptions;
        state->lastOptions = options;
        if (!state->engineError.empty()) {
            throw EngineFailure(state->engineError);
        }
        return state->texts;
    }

private:
    std::shared_ptr<FakeSpeechState> state;
    std::filesystem::path folder;
};

class FakeSpeechEngine : public SpeechEngine {
public:
    explicit FakeSpeechEngine(std::shared_ptr<FakeSpeechState> s) : state(std::move(s)) {}
    std::shared_ptr<SpeechRecognizer> load(const std::filesystem::path& folder, std::stop_token) override {
        {
            std::lock_guard g(state->lock);
            ++state->loads;
        }
        if (!std::filesystem::exists(folder / "config.json")) {
            throw std::runtime_error("no config.json in " + folder.string());
        }
        return std::make_shared<FakeRecognizer>(state, folder);
    }
    int maxTokenContext() const override { return 224; }

private:
    std::shared_ptr<FakeSpeechState> state;
};
