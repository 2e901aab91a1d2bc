#include "Models/FormattingModel.h"

namespace FormattingModelCatalog {

const QList<FormattingModel>& all() {
    static const QList<FormattingModel> models = {
        {QStringLiteral("mlx-community/Qwen2.5-0.5B-Instruct-4bit"), QStringLiteral("Qwen 0.5B"),
         QStringLiteral("~350 MB"), QStringLiteral("Fastest; handles punctuation and casing")},
        {QStringLiteral("mlx-community/Qwen2.5-1.5B-Instruct-4bit"), QStringLiteral("Qwen 1.5B"),
         QStringLiteral("~900 MB"), QStringLiteral("Default; better paragraphs and tone")},
        {QStringLiteral("mlx-community/Phi-3.5-mini-instruct-4bit"), QStringLiteral("Phi-3.5 Mini"),
         QStringLiteral("~2.0 GB"), QStringLiteral("Highest quality, slower")},
    };
    return models;
}

} // namespace FormattingModelCatalog
