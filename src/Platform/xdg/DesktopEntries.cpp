#include "Platform/xdg/DesktopEntries.h"

#include "Platform/xdg/DesktopEntryFile.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>

namespace {

const DesktopEntries::Entry* findById(const QList<DesktopEntries::Entry>& entries, const QString& id) {
    for (const auto& entry : entries) {
        if (entry.id.compare(id, Qt::CaseInsensitive) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

bool isTerminalEntry(const DesktopEntries::Entry* entry) {
    return entry != nullptr && entry->categories.contains(QStringLiteral("TerminalEmulator"));
}

} // namespace

QStringList DesktopEntries::applicationFolders() {
    QStringList folders;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    }
    folders << QDir::cleanPath(dataHome + QStringLiteral("/applications"));
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir)) {
            folders << QDir::cleanPath(dir + QStringLiteral("/applications"));
        }
    }
    folders.removeDuplicates();
    return folders;
}

QList<DesktopEntries::Entry> DesktopEntries::installed() {
    return read(applicationFolders());
}

QList<DesktopEntries::Entry> DesktopEntries::read(const QStringList& applicationFolders) {
    QList<Entry> entries;
    QSet<QString> seen;
    for (const QString& folder : applicationFolders) {
        const QDir root(folder);
        QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QString id = DesktopEntryFile::idOf(root.relativeFilePath(path));
            if (seen.contains(id)) {
                continue;
            }
            seen.insert(id);
            if (const auto entry = DesktopEntryFile::read(path); entry && !entry->isDeleted()) {
                entries.append({id, entry->value(QStringLiteral("StartupWMClass")),
                                entry->listValue(QStringLiteral("Categories"))});
            }
        }
    }
    return entries;
}

bool DesktopEntries::isWellKnownTerminalClass(const QString& name) {
    static const QStringList terminals = {
        QStringLiteral("xterm"),     QStringLiteral("URxvt"),          QStringLiteral("kitty"),
        QStringLiteral("Alacritty"), QStringLiteral("foot"),           QStringLiteral("gnome-terminal-server"),
        QStringLiteral("konsole"),   QStringLiteral("xfce4-terminal"), QStringLiteral("tilix"),
        QStringLiteral("wezterm"),
    };
    return terminals.contains(name, Qt::CaseInsensitive);
}

RunningApplication DesktopEntries::resolve(const WindowIdentity& window, const QList<Entry>& entries) {
    RunningApplication app;
    const Entry* match = nullptr;
    if (window.gtkApplicationId && !window.gtkApplicationId->isEmpty()) {
        app.bundleIdentifier = window.gtkApplicationId;
        match = findById(entries, *window.gtkApplicationId);
    } else {
        const QStringList names = {window.wmClass, window.wmInstance};
        for (const QString& name : names) {
            if (name.isEmpty() || match != nullptr) {
                continue;
            }
            for (const auto& entry : entries) {
                if (!entry.startupWMClass.isEmpty() && entry.startupWMClass == name) {
                    match = &entry;
                    break;
                }
            }
        }
        for (const QString& name : names) {
            if (!name.isEmpty() && match == nullptr) {
                match = findById(entries, name);
            }
        }
        if (match != nullptr) {
            app.bundleIdentifier = match->id;
        }
    }
    app.isTerminal = isTerminalEntry(match) || isWellKnownTerminalClass(window.wmClass) ||
                     isWellKnownTerminalClass(window.wmInstance);
    return app;
}
