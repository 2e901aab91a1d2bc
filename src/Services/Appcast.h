#pragma once

#include "Services/AppcastItem.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Reading an appcast feed and comparing its versions with the running build. Pure functions on plain data.
class Appcast {
public:
    Appcast() = delete;

    struct Parsed {
        QList<AppcastItem> items;
        // Why the document is not an appcast; empty when it is one.
        QString error;
    };
    // The items meant for this system: items of a named channel (betas) and items whose enclosure names another
    // operating system are left out, as are items without a version.
    static Parsed parse(const QByteArray& document);

    // Compares two version texts: runs of digits numerically, runs of letters as text, separators only as
    // boundaries. A pre-release suffix ("1.0b1") is older than the plain release ("1.0"), and trailing zero
    // parts do not count ("1.0" equals "1.0.0"). Negative, zero or positive like strcmp.
    static int compareVersions(const QString& left, const QString& right);

    // Compares an item with a build: the short versions first, when the item has one, then the machine version
    // against the build number.
    static int compare(const AppcastItem& item, const QString& appVersion, const QString& appBuild);

    // The newest item, or none for an empty list.
    static std::optional<AppcastItem> newest(const QList<AppcastItem>& items);
};
