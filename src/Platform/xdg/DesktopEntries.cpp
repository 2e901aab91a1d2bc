#include "Platform/xdg/DesktopEntries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QStandardPaths>

namespace {

// Only the keys used here, from the [Desktop Entry] group; no locale variants are needed for them.
std::optional<DesktopEntries::Entry> parse(const QString& path, const QString& id) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return std::nullopt;
    }
    DesktopEntries::Entry entry{id, {}, {}};
    bool inMainGroup = false;
    bool sawMainGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            inMainGroup = line == QLatin1String("[Desktop Entry]");
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0) {
            continue;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("StartupWMClass")) {
            entry.startupWMClass = value;
        } else if (key == QLatin1String("Categories")) {
            entry.categories = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        }
    }
    if (!sawMainGroup) {
        return std::nullopt;
    }
    return entry;
}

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
    folders << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) {
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        folders << dir + QStringLiteral("/applications");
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
            QString id = root.relativeFilePath(path);
            id.chop(int(qstrlen(".desktop")));
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            if (seen.contains(id)) {
                continue;
            }
            seen.insert(id);
            if (const auto entry = parse(path, id)) {
                entries.append(*entry);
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
