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
    // With a record path, a mute of ours is written there while it is in force (which output, that it was us),
    // so that a run that ended without its restore (killed, crashed) can be undone by the next one.
    explicit AudioMuteService(std::unique_ptr<OutputMute> output = OutputMute::createDefault(),
                              QString recordPath = QString(), QObject* parent = nullptr);
    ~AudioMuteService() override;

    // $XDG_STATE_HOME/Quillmic/output-muted.json, or ~/.local/state/Quillmic/output-muted.json.
    static QString standardRecordPath();

    QCoro::Task<void> muteSystemAudio();
    QCoro::Task<void> restoreSystemAudio();
    // Undoes a mute that an earlier run recorded and never restored, when that output is still muted. The
    // record is kept while the sound server cannot be asked, so a later start tries again. Never fails.
    QCoro::Task<void> restoreLeftoverMute();
    // The same restore as restoreSystemAudio(), blocking, for a quit that can no longer run the event loop
    // (the display went away). Waits at most for the sound server's time limits. Never fails.
    void restoreSystemAudioNow();

private:
    // Both run on the worker.
    QString getDefaultOutputDevice();
    bool getMuteState(const QString& deviceID);

    // False, said once, when the record cannot be written: the output is then not muted.
    bool writeRecord(const QString& device);
    void removeRecord();

    std::unique_ptr<OutputMute> output;
    const QString recordPath;
    QThreadPool worker;
    ServiceTurns turns;

    bool previousMuteState = false;
    bool isMutedByUs = false;
    bool unrecordableSaid = false;
};
