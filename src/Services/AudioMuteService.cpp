#include "Services/AudioMuteService.h"

#include <stdexcept>

// Output muting through the sound server is not wired yet: muting fails with that reason, restoring has nothing
// to undo.

AudioMuteService::AudioMuteService(QObject* parent) : QObject(parent) {}

AudioMuteService::~AudioMuteService() = default;

QCoro::Task<void> AudioMuteService::muteSystemAudio() {
    throw std::runtime_error("Output muting is not available in this build");
    co_return;
}

QCoro::Task<void> AudioMuteService::restoreSystemAudio() {
    co_return;
}
