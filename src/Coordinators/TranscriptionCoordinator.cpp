#include "Coordinators/TranscriptionCoordinator.h"

#include "App/AppState.h"
#include "Platform/SystemLog.h"
#include "Services/L10n.h"
#include "Services/TranscriptionService.h"

// Only the first guard of a dictation is here yet: without a loaded model the press says so and does nothing
// else. Recording and the rest of the state machine come with the coordinator itself.

namespace {
const SystemLog& coordinatorLog() {
    static const SystemLog log(QStringLiteral("tech.zembo.app"), QStringLiteral("Coordinator"));
    return log;
}
} // namespace

TranscriptionCoordinator::TranscriptionCoordinator(QObject* parent) : QObject(parent) {}

TranscriptionCoordinator::~TranscriptionCoordinator() = default;

QCoro::Task<void> TranscriptionCoordinator::handleHotkeyPressed() {
    coordinatorLog().info(QStringLiteral("handleHotkeyPressed called"));
    if (!appState) {
        co_return;
    }
    if (!transcriptionService || !transcriptionService->isModelLoaded()) {
        appState->setErrorMessage(::tr(QStringLiteral("error.modelLoading")));
        co_return;
    }
    appState->setErrorMessage(QStringLiteral("Dictation is not available in this build"));
}

QCoro::Task<void> TranscriptionCoordinator::handleHotkeyReleased() {
    coordinatorLog().info(QStringLiteral("handleHotkeyReleased called"));
    co_return;
}
