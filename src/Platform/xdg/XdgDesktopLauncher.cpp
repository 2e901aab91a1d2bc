#include "Platform/xdg/XdgDesktopLauncher.h"

#include <QProcess>
#include <QStandardPaths>

std::unique_ptr<DesktopLauncher> DesktopLauncher::createDefault() {
    return std::make_unique<XdgDesktopLauncher>();
}

QString XdgDesktopLauncher::findExecutable(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

bool XdgDesktopLauncher::startDetached(const QString& program, const QStringList& arguments) {
    return QProcess::startDetached(program, arguments);
}
