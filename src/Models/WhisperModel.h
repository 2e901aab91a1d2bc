#pragma once

#include <QList>
#include <QString>

#include <optional>

// One speech model the user can choose. `id` is the engine's model variant and the stored "selectedModel".
struct WhisperModel {
    QString id;
    QString name;
    QString size;
    QString accuracy;
    int msPerSecond = 0;
    QString summary;

    bool operator==(const WhisperModel&) const = default;
};

// The fixed list of the three speech models, smallest first.
class WhisperModelCatalog {
public:
    WhisperModelCatalog() = delete;

    static inline const QString defaultId = QStringLiteral("openai_whisper-large-v3-v20240930_turbo");
    // The one fallback of a failed load.
    static inline const QString smallestId = QStringLiteral("distil-whisper_distil-large-v3_turbo");

    static const QList<WhisperModel>& all();
    // Plain, case-sensitive equality of ids; nothing when no entry has the id.
    static std::optional<WhisperModel> model(const QString& id);
    // "<accuracy> accuracy · <msPerSecond> ms per second of speech · <size>"
    static QString detail(const WhisperModel& model);
};
