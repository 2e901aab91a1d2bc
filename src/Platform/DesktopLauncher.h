#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// Starts the desktop's own programs (settings panes) as plain processes with fixed arguments, never through a shell.
class DesktopLauncher {
public:
    virtual ~DesktopLauncher() = default;
    static std::unique_ptr<DesktopLauncher> createDefault();

    // The program's full path found on PATH; empty when it is not installed.
    virtual QString findExecutable(const QString& name) = 0;
    // Starts it detached; false when it could not be started.
    virtual bool startDetached(const QString& program, const QStringList& arguments) = 0;
};
