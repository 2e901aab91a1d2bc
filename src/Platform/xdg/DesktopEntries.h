#pragma once

#include "Platform/FrontmostApplication.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The installed desktop entries ($XDG_DATA_HOME and $XDG_DATA_DIRS, "applications" folders) and how a window's
// identity resolves to one of them.
class DesktopEntries {
public:
    struct Entry {
        QString id; // file id without ".desktop"; sub-folders joined with "-"
        QString startupWMClass;
        QStringList categories;
    };

    // What a window tells about itself.
    struct WindowIdentity {
        std::optional<QString> gtkApplicationId;
        QString wmInstance;
        QString wmClass;
    };

    // The entries visible now, an earlier folder shadowing a later one's entry of the same id; an entry marked
    // Hidden is one the user deleted, and shadows without being listed. Unreadable or malformed files are skipped.
    static QList<Entry> installed();
    static QList<Entry> read(const QStringList& applicationFolders);
    // The folders searched, in precedence order: $XDG_DATA_HOME/applications, then each of $XDG_DATA_DIRS
    // (default /usr/local/share:/usr/share); relative paths are ignored, as the base-directory rules ask.
    static QStringList applicationFolders();

    // The GTK application id when the window has one; else the entry whose StartupWMClass equals the window's
    // class or instance; else the entry whose id equals one of them, ignoring case.
    static RunningApplication resolve(const WindowIdentity& window, const QList<Entry>& entries);
    // WM_CLASS names of terminals that often come without a desktop entry.
    static bool isWellKnownTerminalClass(const QString& name);
};
