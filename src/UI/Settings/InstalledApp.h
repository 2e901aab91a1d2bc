#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>

// Installed applications, named by their desktop-entry id (for example "org.gnome.Terminal").
class InstalledApp {
public:
    InstalledApp() = delete;

    // The application's own icon, else the generic application icon; never empty-handed.
    static QIcon icon(const QString& desktopEntryId);
    // A modal file dialog on the applications folders, showing desktop entries; the chosen entry's id, or
    // nothing when the user cancels or the file is no application entry. Main thread only.
    static std::optional<QString> pick();

    // The entry file of an id in the applications folders ("a-b" also finds a/b.desktop), or nothing.
    static std::optional<QString> entryPath(const QString& desktopEntryId);
    // The id of an application entry file: its path below the applications folder holding it, "/" read as
    // "-", without ".desktop"; outside those folders the file name. Nothing for anything but an entry of type
    // Application.
    static std::optional<QString> entryId(const QString& path);
    // The Icon key of an entry's [Desktop Entry] group, empty without one.
    static QString iconName(const QString& path);
    // The Name of an entry's [Desktop Entry] group, in the current language when the entry has it.
    static std::optional<QString> name(const QString& path);

    static inline const QString genericIconName = QStringLiteral("application-x-executable");
};
