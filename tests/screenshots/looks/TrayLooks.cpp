// The status item as the tray host shows it, in the states its dot tells apart.

#include "ScreenshotSession.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Models/TranscriptionState.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>

namespace {

void saveStatusImage(ScreenshotSession& session, const QString& name) {
    session.wait(150);
    // The image itself, enlarged: the tray host scales it down to a few pixels.
    QLabel label;
    label.setAttribute(Qt::WA_TranslucentBackground);
    label.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    const QImage image = session.delegate().statusImage();
    label.setPixmap(QPixmap::fromImage(image.scaled(image.size() * 4, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    session.save(name, &label);
}

} // namespace

QUILLMIC_SCREENSHOT_LOOK(10, "tray") {
    AppState& state = session.state();
    const TranscriptionState before = state.transcriptionState();
    saveStatusImage(session, QStringLiteral("tray-idle"));
    state.setTranscriptionState(TranscriptionState::recording());
    saveStatusImage(session, QStringLiteral("tray-recording"));
    state.setTranscriptionState(TranscriptionState::transcribing());
    saveStatusImage(session, QStringLiteral("tray-transcribing"));
    state.setTranscriptionState(TranscriptionState::error(QStringLiteral("screenshot")));
    saveStatusImage(session, QStringLiteral("tray-error"));
    state.setTranscriptionState(before);
    session.wait(100);
}
