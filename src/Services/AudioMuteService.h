#pragma once

#include <QObject>

#include <QCoroTask>

// Mutes the default output while recording and restores only a mute it made itself.
class AudioMuteService : public QObject {
    Q_OBJECT
public:
    explicit AudioMuteService(QObject* parent = nullptr);
    ~AudioMuteService() override;

    QCoro::Task<void> muteSystemAudio();
    QCoro::Task<void> restoreSystemAudio();
};
