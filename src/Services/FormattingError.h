#pragma once

#include <QString>

#include <stdexcept>

// Failures of the dictation formatter; what() is the English description. They never reach the user: the
// coordinator types the raw transcription instead.
class FormattingError : public std::runtime_error {
public:
    enum class Kind { generationFailed, modelNotLoaded, suspiciousOutput };

    static FormattingError generationFailed(const QString& reason) {
        return {Kind::generationFailed, QStringLiteral("Formatting failed: ") + reason};
    }
    static FormattingError modelNotLoaded() {
        return {Kind::modelNotLoaded, QStringLiteral("The formatting model is not loaded")};
    }
    static FormattingError suspiciousOutput() {
        return {Kind::suspiciousOutput, QStringLiteral("The formatted text looked wrong and was discarded")};
    }

    Kind kind() const { return kindValue; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    FormattingError(Kind kind, const QString& description)
        : std::runtime_error(description.toStdString()), kindValue(kind) {}

    Kind kindValue;
};
