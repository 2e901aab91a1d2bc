#pragma once

#include <QString>
#include <QStringList>

// Text as the user sees its characters: one entry per grapheme cluster (a base letter with its combining marks,
// an emoji sequence), so counting and comparing never splits one.
class GraphemeClusters {
public:
    static QStringList split(const QString& text);
    // How many there are, without building the list.
    static qsizetype count(const QString& text);
};
