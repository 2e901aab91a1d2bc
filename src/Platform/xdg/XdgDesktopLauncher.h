#pragma once

#include "Platform/DesktopLauncher.h"

class XdgDesktopLauncher : public DesktopLauncher {
public:
    QString findExecutable(const QString& name) override;
    bool startDetached(const QString& program, const QStringList& arguments) override;
};
