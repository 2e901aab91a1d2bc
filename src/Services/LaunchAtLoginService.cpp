#include "Services/LaunchAtLoginService.h"

#include "Platform/SystemLog.h"
#include "Platform/xdg/DesktopEntryFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent>

namespace {

const SystemLog& launchLog() {
    static const SystemLog log(QStringLiteral("tech.zembo.app"), QStringLiteral("LaunchAtLogin"));
    return log;
}

QString xdgBase(const char* variable, const QString& fallback) {
    const QString base = qEnvironmentVariable(variable);
    return base.isEmpty() || !QDir::isAbsolutePath(base) ? QDir::homePath() + fallback : base;
}

const QString legacyUnitName = QStringLiteral("quillmic.service");

// The list notation of the log line: ["--user", "disable"].
QString listNotation(const QStringList& items) {
    QStringList quoted;
    for (const QString& item : items) {
        quoted << QStringLiteral("\"") + item + QStringLiteral("\"");
    }
    return QStringLiteral("[") + quoted.join(QStringLiteral(", ")) + QStringLiteral("]");
}

// One thread: two changes never run at once, and they run in the order they were made.
struct SerialWorker {
    SerialWorker() { pool.setMaxThreadCount(1); }
    QThreadPool pool;
};
Q_GLOBAL_STATIC(SerialWorker, changes)

} // namespace

QString LaunchAtLoginService::autostartEntryPath() {
    return xdgBase("XDG_CONFIG_HOME", QStringLiteral("/.config")) + QStringLiteral("/autostart/quillmic.desktop");
}

QString LaunchAtLoginService::legacyUnitPath() {
    return xdgBase("XDG_CONFIG_HOME", QStringLiteral("/.config")) + QStringLiteral("/systemd/user/") + legacyUnitName;
}

QString LaunchAtLoginService::legacyItemPath() {
    // Only this item: the rest of the folder holds the speech models.
    return xdgBase("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/Quillmic/Quillmic");
}

bool LaunchAtLoginService::runsInstalled() {
    const QString executable = QCoreApplication::applicationFilePath();
    return !executable.isEmpty() && !inBuildTree(executable);
}

bool LaunchAtLoginService::inBuildTree(const QString& executable) {
    // CMake keeps its cache at the top of every build tree and installs it nowhere, so the shipped binary carries
    // no path of the tree it was built in.
    for (QString folder = QFileInfo(executable).absolutePath();; folder = QFileInfo(folder).path()) {
        if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("CMakeCache.txt")))) {
            return true;
        }
        if (QDir(folder).isRoot()) {
            return false;
        }
    }
}

QString LaunchAtLoginService::quotedExec(const QString& executable) {
    // Desktop entry Exec quoting: inside double quotes, ", `, $ and \ take a backslash.
    QString quoted;
    for (const QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    // A literal % is written %% in Exec.
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return QStringLiteral("\"") + quoted + QStringLiteral("\"");
}

QByteArray LaunchAtLoginService::autostartEntry(const QString& executable) {
    // A desktop entry escapes backslashes in its values once more.
    const auto escaped = [](QString value) { return value.replace(QStringLiteral("\\"), QStringLiteral("\\\\")); };
    // TryExec: once the binary is gone (the package removed), the session skips the entry instead of failing on it.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Quillmic\n"
                          "Comment=Dictation in any application\n"
                          "Exec=%1\n"
                          "TryExec=%2\n"
                          "Icon=quillmic\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(escaped(quotedExec(executable)), escaped(executable))
        .toUtf8();
}

bool LaunchAtLoginService::isEnabled() {
    return isEnabled(runsInstalled());
}

bool LaunchAtLoginService::isEnabled(bool installed) {
    if (!installed) {
        return QFileInfo::exists(legacyUnitPath());
    }
    const std::optional<DesktopEntryFile> entry = DesktopEntryFile::read(autostartEntryPath());
    // Desktop session settings switch an entry off in place instead of deleting it.
    return entry && !entry->isDeleted() && entry->booleanValue(QStringLiteral("X-GNOME-Autostart-enabled"), true);
}

void LaunchAtLoginService::setEnabled(bool enabled) {
    setEnabled(enabled, runsInstalled());
}

void LaunchAtLoginService::setEnabled(bool enabled, bool installed) {
    (void)QtConcurrent::run(&changes->pool, [enabled, installed] { apply(enabled, installed); });
}

void LaunchAtLoginService::waitForPendingChanges() {
    changes->pool.waitForDone();
}

void LaunchAtLoginService::apply(bool enabled, bool installed) {
    removeLegacy();
    if (!installed) {
        launchLog().notice(QStringLiteral("Launch at login needs an installed build (dev build) — skipping."));
        return;
    }
    const QString path = autostartEntryPath();
    if (enabled) {
        if (isEnabled(true)) {
            return;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(autostartEntry(QCoreApplication::applicationFilePath())) < 0 || !file.commit()) {
            launchLog().error(QStringLiteral("Autostart %1 failed: %2"),
                              {pub(QStringLiteral("register")), pub(file.errorString())});
        }
        return;
    }
    QFile file(path);
    if (file.exists() && !file.remove()) {
        launchLog().error(QStringLiteral("Autostart %1 failed: %2"),
                          {pub(QStringLiteral("unregister")), pub(file.errorString())});
    }
}

void LaunchAtLoginService::removeLegacy() {
    if (QFileInfo::exists(legacyUnitPath())) {
        runSystemctl({QStringLiteral("--user"), QStringLiteral("disable"), QStringLiteral("--now"), legacyUnitName});
        QFile::remove(legacyUnitPath());
    }
    QFile::remove(legacyItemPath());
}

int LaunchAtLoginService::runSystemctl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("systemctl"), arguments);
    if (!process.waitForStarted()) {
        launchLog().error(QStringLiteral("systemctl %1 failed: %2"),
                          {pub(listNotation(arguments)), pub(process.errorString())});
        return -1;
    }
    // A user manager that does not answer must not hold the background thread for ever.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitCode();
}
