#include "Services/LaunchAtLoginService.h"

#include "Platform/SystemLog.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString autostartEntryPath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/autostart/quillmic.desktop");
}

} // namespace

bool LaunchAtLoginService::isEnabled() {
    return QFileInfo::exists(autostartEntryPath());
}

// Writing and removing the autostart entry (and the legacy unit) is not written yet: the change is refused with
// an error entry, and the live state stays what it was.
void LaunchAtLoginService::setEnabled(bool enabled) {
    static const SystemLog log(QStringLiteral("tech.zembo.app"), QStringLiteral("LaunchAtLogin"));
    log.error(QStringLiteral("Cannot change launch at login to %1: not available in this build"),
              {pub(enabled ? QStringLiteral("true") : QStringLiteral("false"))});
}
