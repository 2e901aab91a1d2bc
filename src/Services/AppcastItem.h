#pragma once

#include <QString>
#include <QUrl>

// One release of an appcast feed (an RSS 2.0 item with the update framework's fields).
struct AppcastItem {
    QString title;
    // The machine version compared with the build number ("sparkle:version").
    QString version;
    // The version people read ("sparkle:shortVersionString"); may be empty.
    QString shortVersionString;
    // Only http and https addresses are kept: the feed is outside input and these are opened in a browser.
    QUrl releaseNotesLink;
    // The page where the release is downloaded (the item's link, else the feed's).
    QUrl downloadPage;

    // The short version when the feed gives one, else the machine version.
    QString displayVersion() const { return shortVersionString.isEmpty() ? version : shortVersionString; }
};
