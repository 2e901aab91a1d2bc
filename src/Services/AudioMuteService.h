#pragma once

#include "Platform/OutputMute.h"
#include "Services/ServiceTurns.h"

#include <QObject>
#include <QThreadPool>

#include <QCoroTask>

#include <memory>

// Silences the default output while a dictation records and puts it back afterwards, undoing only a mute it
// made itself. Lives on the main thread; one call at a time; the sound server's calls run on its own
// worker. Both operations throw AudioMuteError.
class AudioMuteService : public QObject {
    Q_OBJECT
public:
    explicit AudioMuteService(std::unique_ptr<OutputMute> output = OutputMute::createDefault(),
                              QObject* parent = nullptr);
    ~AudioMuteService() override;

    QCoro::Task<void> muteSystemAudio();
    QCoro::Task<void> restoreSystemAudio();

private:
    // Both run on the worker.
    QString getDefaultOutputDevice();
    bool getMuteState(const QString& deviceID);

    std::unique_ptr<OutputMute> output;
    QThreadPool worker;
    ServiceTurns turns;

    bool previousMuteState = false;
    bool isMutedByUs = false;
};
