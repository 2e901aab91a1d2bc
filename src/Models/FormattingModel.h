#pragma once

#include <QList>
#include <QString>

// A language model the Formatting tab offers; `id` is its model-hub repository and the stored setting value.
struct FormattingModel {
    QString id;
    QString name;
    QString size;
    QString description;

    bool operator==(const FormattingModel&) const = default;
};

namespace FormattingModelCatalog {

// The catalogue in display order.
const QList<FormattingModel>& all();

} // namespace FormattingModelCatalog
