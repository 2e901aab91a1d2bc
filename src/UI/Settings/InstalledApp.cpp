#include "UI/Settings/InstalledApp.h"

#include "Platform/xdg/DesktopEntries.h"
#include "Platform/xdg/DesktopEntryFile.h"
#include "Services/L10n.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QUrl>

std::optional<QString> InstalledApp::entryPath(const QString& desktopEntryId) {
    if (desktopEntryId.isEmpty() || desktopEntryId.contains(u'/') || desktopEntryId.startsWith(u'.')) {
        return std::nullopt;
    }
    for (const QString& dir : DesktopEntries::applicationFolders()) {
        for (const QString& relative : DesktopEntryFile::relativePathsOf(desktopEntryId)) {
            if (const QString candidate = dir + u'/' + relative; QFileInfo(candidate).isFile()) {
                // The first file decides, also when it is an entry the user deleted: it hides the ones after it.
                if (const auto entry = DesktopEntryFile::read(candidate); entry && entry->isDeleted()) {
                    return std::nullopt;
                }
                return candidate;
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> InstalledApp::entryId(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.suffix() != QStringLiteral("desktop")) {
        return std::nullopt;
    }
    if (const auto entry = DesktopEntryFile::read(path); !entry || !entry->isApplication()) {
        return std::nullopt;
    }
    const QString file = QDir::cleanPath(info.absoluteFilePath());
    QString relative = info.fileName();
    for (const QString& dir : DesktopEntries::applicationFolders()) {
        if (file.startsWith(dir + u'/')) {
            relative = file.mid(dir.size() + 1);
            break;
        }
    }
    const QString id = DesktopEntryFile::idOf(relative);
    if (id.isEmpty()) {
        return std::nullopt;
    }
    return id;
}

QString InstalledApp::iconName(const QString& path) {
    const std::optional<DesktopEntryFile> entry = DesktopEntryFile::read(path);
    return entry ? entry->value(QStringLiteral("Icon")) : QString();
}

std::optional<QString> InstalledApp::name(const QString& path) {
    const std::optional<DesktopEntryFile> entry = DesktopEntryFile::read(path);
    if (!entry) {
        return std::nullopt;
    }
    const QString value = entry->localizedValue(QStringLiteral("Name"), QLocale().name());
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
}

QIcon InstalledApp::icon(const QString& desktopEntryId) {
    const QIcon generic = QIcon::fromTheme(genericIconName);
    const std::optional<QString> path = entryPath(desktopEntryId);
    if (!path) {
        return generic;
    }
    const QString name = iconName(*path);
    if (name.isEmpty()) {
        return generic;
    }
    if (QDir::isAbsolutePath(name)) {
        const QIcon file(name);
        return file.availableSizes().isEmpty() && file.pixmap(32).isNull() ? generic : file;
    }
    return QIcon::fromTheme(name, generic);
}

std::optional<QString> InstalledApp::pick() {
    const QStringList dirs = DesktopEntries::applicationFolders();
    QString start = QStringLiteral("/usr/share/applications");
    for (const QString& dir : dirs) {
        if (QFileInfo(dir).isDir()) {
            start = dir;
            if (dir.startsWith(QStringLiteral("/usr/share"))) {
                break;
            }
        }
    }
    QFileDialog dialog(nullptr);
    dialog.setObjectName(QStringLiteral("InstalledAppPicker"));
    // Our own dialog, so the sidebar lists the applications folders on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setNameFilter(QStringLiteral("*.desktop"));
    dialog.setDirectory(start);
    QList<QUrl> sidebar;
    for (const QString& dir : dirs) {
        if (QFileInfo(dir).isDir()) {
            sidebar << QUrl::fromLocalFile(dir);
        }
    }
    dialog.setSidebarUrls(sidebar);
    dialog.setLabelText(QFileDialog::Accept, ::tr(QStringLiteral("settings.formatting.appMap.choose")));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return entryId(dialog.selectedFiles().constFirst());
}
