#pragma once

#include <QString>

#include <stdexcept>

// Failures of the local language-model service; what() is the English description.
class LocalLLMError : public std::runtime_error {
public:
    enum class Kind { modelLoadFailed, generationFailed, modelNotLoaded };

    static LocalLLMError modelLoadFailed(const QString& reason) {
        return {Kind::modelLoadFailed, QStringLiteral("Could not load the language model: ") + reason};
    }
    static LocalLLMError generationFailed(const QString& reason) {
        return {Kind::generationFailed, QStringLiteral("Generation failed: ") + reason};
    }
    static LocalLLMError modelNotLoaded() {
        return {Kind::modelNotLoaded, QStringLiteral("The language model is not loaded")};
    }

    Kind kind() const { return kindValue; }
    QString description() const { return QString::fromUtf8(what()); }

private:
    LocalLLMError(Kind kind, const QString& description)
        : std::runtime_error(description.toStdString()), kindValue(kind) {}

    Kind kindValue;
};
