#pragma once

#include "Platform/DesktopLauncher.h"

#include <QList>
#include <QSet>

// Programs that tests declare installed; records what would have been started.
class FakeDesktopLauncher : public DesktopLauncher {
public:
    struct Started {
        QString program;
        QStringList arguments;
    };
    QString findExecutable(const QString& name) override {
        return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    }
    bool startDetached(const QString& program, const QStringList& arguments) override {
        started.append({program, arguments});
        return startSucceeds;
    }

    QSet<QString> installed;
    bool startSucceeds = true;
    QList<Started> started;
};
