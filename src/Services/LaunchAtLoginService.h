#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Starting Quillmic at login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart/quillmic.desktop).
//
// Only an installed build registers itself; a build run from its build tree only clears what earlier versions
// left behind (a systemd user unit and an old item in the data folder). Keeps no state: the entry is the truth.
class LaunchAtLoginService {
public:
    LaunchAtLoginService() = delete;

    // The current state; any thread. Installed: the autostart entry exists and is not switched off. Build tree:
    // the legacy unit exists.
    static bool isEnabled();
    // Returns at once; the work runs on a background thread, one change at a time in the order they were made, so
    // the entry ends as the last change said. Failures are logged and swallowed.
    static void setEnabled(bool enabled);
    static void setEnabled(bool enabled, bool installed);
    // Blocks until every change made so far has been applied.
    static void waitForPendingChanges();

    // The steps of both, for a given kind of build; setEnabled runs apply in the background.
    static bool isEnabled(bool installed);
    static void apply(bool enabled, bool installed);
    // Whether this process runs an installed binary rather than one in the build tree.
    static bool runsInstalled();
    // Whether executable lies in a CMake build tree.
    static bool inBuildTree(const QString& executable);

    static QString autostartEntryPath();
    static QString legacyUnitPath();
    static QString legacyItemPath();
    // The autostart entry that starts executable.
    static QByteArray autostartEntry(const QString& executable);
    // executable quoted for an Exec line of a desktop entry.
    static QString quotedExec(const QString& executable);

private:
    static void removeLegacy();
    static int runSystemctl(const QStringList& arguments);
};
