#pragma once

#include "Platform/Pasteboard.h"

#include <QStringList>

// Keeps the contents in memory and records every write.
class FakePasteboard : public Pasteboard {
public:
    void setString(const QString& text) override;
    QString string() const override;

    QStringList writes;

private:
    QString contents;
};
