#include "Models/TranscriptionState.h"

#include "Services/L10n.h"

QString TranscriptionState::description() const {
    switch (stateKind) {
    case Kind::Idle:
        return QStringLiteral("Ready");
    case Kind::Recording:
        return QStringLiteral("Recording...");
    case Kind::Transcribing:
        return QStringLiteral("Transcribing...");
    case Kind::Formatting:
        return QStringLiteral("Formatting...");
    case Kind::Error:
        return QStringLiteral("Error: ") + errorMessage;
    }
    return QString();
}

QString TranscriptionState::localizedStatus() const {
    switch (stateKind) {
    case Kind::Idle:
        return tr(QStringLiteral("status.idle"));
    case Kind::Recording:
        return tr(QStringLiteral("status.recording"));
    case Kind::Transcribing:
        return tr(QStringLiteral("status.transcribing"));
    case Kind::Formatting:
        return tr(QStringLiteral("status.formatting"));
    case Kind::Error:
        // The message is an argument, never the format: a "%" in it is shown as it is.
        return L10n::format(tr(QStringLiteral("status.error")), {errorMessage});
    }
    return QString();
}
