#include "Models/WhisperModel.h"

const QList<WhisperModel>& WhisperModelCatalog::all() {
    static const QList<WhisperModel> models = {
        {QStringLiteral("distil-whisper_distil-large-v3_turbo"), QStringLiteral("Quillmic Small"),
         QStringLiteral("~600 MB"), QStringLiteral("~90%"), 50,
         QStringLiteral("Fastest and smallest. Best when you dictate in short bursts and want the text almost the "
                        "moment you stop speaking.")},
        {QStringLiteral("openai_whisper-large-v3-v20240930_turbo"), QStringLiteral("Quillmic Medium"),
         QStringLiteral("~1.6 GB"), QStringLiteral("~91%"), 63,
         QStringLiteral("The balanced choice, and the default. Noticeably better with names and technical terms than "
                        "Small, still fast enough to feel instant.")},
        {QStringLiteral("openai_whisper-large-v3-v20240930"), QStringLiteral("Quillmic Large"), QStringLiteral("~3 GB"),
         QStringLiteral("~92%"), 83,
         QStringLiteral("The most accurate. Worth the extra wait for long dictation, unfamiliar names, or accented "
                        "speech.")},
    };
    return models;
}

std::optional<WhisperModel> WhisperModelCatalog::model(const QString& id) {
    for (const WhisperModel& entry : all()) {
        if (entry.id == id) {
            return entry;
        }
    }
    return std::nullopt;
}

QString WhisperModelCatalog::detail(const WhisperModel& model) {
    return model.accuracy + QStringLiteral(" accuracy \u00B7 ") + QString::number(model.msPerSecond) +
           QStringLiteral(" ms per second of speech \u00B7 ") + model.size;
}
