#pragma once

#include <QMetaType>
#include <QString>

// What the dictation is doing at this moment. A plain value: copied, compared, never persisted.
class TranscriptionState {
public:
    enum class Kind { Idle, Recording, Transcribing, Formatting, Error };

    TranscriptionState() = default; // idle
    static TranscriptionState idle() { return TranscriptionState(Kind::Idle); }
    static TranscriptionState recording() { return TranscriptionState(Kind::Recording); }
    static TranscriptionState transcribing() { return TranscriptionState(Kind::Transcribing); }
    static TranscriptionState formatting() { return TranscriptionState(Kind::Formatting); }
    static TranscriptionState error(const QString& message) { return TranscriptionState(Kind::Error, message); }

    Kind kind() const { return stateKind; }
    bool isIdle() const { return stateKind == Kind::Idle; }
    bool isRecording() const { return stateKind == Kind::Recording; }
    bool isError() const { return stateKind == Kind::Error; }
    // The error's English description; empty for the other cases.
    const QString& message() const { return errorMessage; }

    // Two values are equal when they are the same case; two errors only when their messages are equal too.
    bool operator==(const TranscriptionState& other) const {
        return stateKind == other.stateKind && (stateKind != Kind::Error || errorMessage == other.errorMessage);
    }
    bool operator!=(const TranscriptionState& other) const { return !(*this == other); }

    // The text of log lines, written in place ("Ready", "Recording...", ..., "Error: " + message).
    QString description() const;
    // The text shown to the user, from the interface-text table.
    QString localizedStatus() const;

private:
    explicit TranscriptionState(Kind kind, QString message = {}) : stateKind(kind), errorMessage(std::move(message)) {}

    Kind stateKind = Kind::Idle;
    QString errorMessage;
};

Q_DECLARE_METATYPE(TranscriptionState)
