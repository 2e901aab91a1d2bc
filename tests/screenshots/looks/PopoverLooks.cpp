// The popover as it opens under the tray icon, in the states its status and model rows tell apart.

#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Models/TranscriptionState.h"
#include "Services/PermissionsService.h"

#include <QWidget>

QUILLMIC_SCREENSHOT_LOOK(20, "popover") {
    AppState& state = session.state();
    const TranscriptionState stateBefore = state.transcriptionState();
    const bool loadedBefore = state.isModelLoaded();
    const double progressBefore = state.modelLoadProgress();

    state.setTranscriptionState(TranscriptionState::idle());
    session.savePopover(QStringLiteral("popover-idle"));

    state.setTranscriptionState(TranscriptionState::recording());
    session.savePopover(QStringLiteral("popover-recording"));
    state.setTranscriptionState(TranscriptionState::idle());

    state.setIsModelLoaded(false);
    state.setModelLoadProgress(0.4);
    session.savePopover(QStringLiteral("popover-model-loading"));

    // A final failure as the speech service reports it: the failure flag and its message.
    state.handleLoadProgress(-1);
    session.savePopover(QStringLiteral("popover-model-failed"));
    state.setModelLoadFailed(false);
    state.setErrorMessage(std::nullopt);
    state.setModelLoadProgress(progressBefore);
    state.setIsModelLoaded(loadedBefore);

    // Polling reads the real grants every 1.5 s; while this look runs it is answered with "missing".
    PermissionsService* permissions = state.permissionsService();
    const auto keepMissing = [](PermissionsService* service) {
        return QList<QMetaObject::Connection>{
            QObject::connect(service, &PermissionsService::microphoneGrantedChanged, service,
                             [service](bool granted) {
                                 if (granted) {
                                     service->setMicrophoneGranted(false);
                                 }
                             }),
            QObject::connect(service, &PermissionsService::accessibilityGrantedChanged, service,
                             [service](bool granted) {
                                 if (granted) {
                                     service->setAccessibilityGranted(false);
                                 }
                             }),
        };
    };
    const bool microphoneBefore = permissions->microphoneGranted();
    const bool accessibilityBefore = permissions->accessibilityGranted();
    const QList<QMetaObject::Connection> held = keepMissing(permissions);
    permissions->setMicrophoneGranted(false);
    permissions->setAccessibilityGranted(false);
    session.savePopover(QStringLiteral("popover-permissions-missing"));
    // Only accessibility missing: the microphone row keeps its check mark next to the Grant button.
    QObject::disconnect(held.at(0));
    permissions->setMicrophoneGranted(true);
    session.savePopover(QStringLiteral("popover-accessibility-missing"));
    for (const QMetaObject::Connection& connection : held) {
        QObject::disconnect(connection);
    }
    permissions->setMicrophoneGranted(microphoneBefore);
    permissions->setAccessibilityGranted(accessibilityBefore);

    state.setTranscriptionState(stateBefore);
    session.wait(100);
}
