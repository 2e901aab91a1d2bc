#pragma once

#include <QSize>
#include <QString>

// The top-level windows the window manager lists, as another program's test sees them.
class ClientWindows {
public:
    // Whether a mapped window of that process with that title and size is listed.
    static bool isShown(qint64 pid, const QString& title, const QSize& size);
};
