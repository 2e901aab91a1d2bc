#include "Services/AudioMuteError.h"

AudioMuteError::AudioMuteError(Case value, qint32 status)
    : value_(value), status_(status), what_(description().toStdString()) {}

QString AudioMuteError::description() const {
    QString code = QString::number(status_) + QLatin1Char(')');
    switch (value_) {
    case Case::failedToGetDevice:
        return QStringLiteral("Failed to get default output device (error: ") + code;
    case Case::failedToGetMuteState:
        return QStringLiteral("Failed to get mute state (error: ") + code;
    case Case::failedToSetMuteState:
        return QStringLiteral("Failed to set mute state (error: ") + code;
    }
    return {};
}
