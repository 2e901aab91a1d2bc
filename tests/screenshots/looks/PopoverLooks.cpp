// The popover as it opens under the tray icon, in the states its status and model rows tell apart.

#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Models/TranscriptionState.h"
#include "Services/PermissionsService.h"

#include <QWidget>

namespace {

void savePopover(ScreenshotSession& session, const QString& name) {
    QWidget* popover = session.delegate().popover();
    session.wait(300); // past the guard against the click that closed it last
    session.delegate().togglePopover();
    session.wait(300);
    session.save(name, popover);
    popover->close();
    session.wait(100);
}

} // namespace

QUILLMIC_SCREENSHOT_LOOK(20, "popover") {
    AppState& state = session.state();
    const TranscriptionState stateBefore = state.transcriptionState();
    const bool loadedBefore = state.isModelLoaded();
    const double progressBefore = state.modelLoadProgress();

    state.setTranscriptionState(TranscriptionState::idle());
    savePopover(session, QStringLiteral("popover-idle"));

    state.setTranscriptionState(TranscriptionState::recording());
    savePopover(session, QStringLiteral("popover-recording"));
    state.setTranscriptionState(TranscriptionState::idle());

    state.setIsModelLoaded(false);
    state.setModelLoadProgress(0.4);
    savePopover(session, QStringLiteral("popover-model-loading"));

    // A final failure as the speech service reports it: the failure flag and its message.
    state.handleLoadProgress(-1);
    savePopover(session, QStringLiteral("popover-model-failed"));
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
    savePopover(session, QStringLiteral("popover-permissions-missing"));
    // Only accessibility missing: the microphone row keeps its check mark next to the Grant button.
    QObject::disconnect(held.at(0));
    permissions->setMicrophoneGranted(true);
    savePopover(session, QStringLiteral("popover-accessibility-missing"));
    for (const QMetaObject::Connection& connection : held) {
        QObject::disconnect(connection);
    }
    permissions->setMicrophoneGranted(microphoneBefore);
    permissions->setAccessibilityGranted(accessibilityBefore);

    state.setTranscriptionState(stateBefore);
    session.wait(100);
}
