#pragma once

#include "Services/AppcastItem.h"

#include <QMetaType>
#include <QString>

// How one update check ended.
struct UpdateCheckResult {
    enum class Kind { upToDate, updateAvailable, failed };
    Kind kind = Kind::failed;
    // The newest release, when there is one newer than this build.
    AppcastItem update;
    // The running build's version as people read it.
    QString currentVersion;
    // Why the check failed, in English.
    QString error;
};
Q_DECLARE_METATYPE(UpdateCheckResult)
