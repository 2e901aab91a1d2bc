#include "Platform/fake/FakeAudioSystem.h"

namespace {

class FakeAudioInput : public AudioInput {
public:
    FakeAudioInput(FakeAudioSystem& system, std::shared_ptr<FakeAudioSystem::InputRecord> record)
        : system_(system), record_(std::move(record)) {}

    int setDevice(const QString& sourceName) override {
        record_->deviceRequested = true;
        record_->requestedDevice = sourceName;
        return system_.setDeviceStatus;
    }
    Format inputFormat() override { return system_.format; }
    bool installTap(int blockFrames, std::optional<double> convertTo, BlockHandler onBlock) override {
        record_->blockFrames = blockFrames;
        record_->convertTo = convertTo;
        record_->tapInstalled = true;
        record_->onBlock = std::move(onBlock);
        return !convertTo || system_.converterAvailable;
    }
    void removeTap() override {
        record_->tapRemoved = true;
        record_->onBlock = nullptr;
    }
    std::optional<Error> start(FailureHandler onFailure) override {
        if (system_.startError) {
            return system_.startError;
        }
        record_->started = true;
        record_->onFailure = std::move(onFailure);
        return std::nullopt;
    }
    void stop() override {
        record_->stopped = true;
        record_->onBlock = nullptr;
        record_->onFailure = nullptr;
    }

private:
    FakeAudioSystem& system_;
    std::shared_ptr<FakeAudioSystem::InputRecord> record_;
};

} // namespace

void FakeAudioSystem::InputRecord::deliver(std::vector<float> samples) {
    if (started && !stopped && onBlock) {
        onBlock(std::move(samples));
    }
}

void FakeAudioSystem::InputRecord::fail(const AudioInput::Error& error) {
    if (started && !stopped && onFailure) {
        auto handler = std::move(onFailure);
        onFailure = nullptr;
        handler(error);
    }
}

std::unique_ptr<AudioInput> FakeAudioSystem::createInput() {
    auto record = std::make_shared<InputRecord>();
    inputs.push_back(record);
    return std::make_unique<FakeAudioInput>(*this, record);
}
