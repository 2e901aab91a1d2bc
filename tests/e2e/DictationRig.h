#pragma once

#include "WaitUntil.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QMap>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>

class AppProcess;
class HubServerProcess;
class XTestKeyboard;

// The world around one end-to-end test of the real binary: a loopback hub serving the crafted speech model (and
// whatever else a test writes into its folder), the synthetic speech as microphone PCM, desktop entries the app
// reads, and the launch of the app up to the point where a press of the shortcut starts a dictation.
class DictationRig {
public:
    // The sentence the crafted speech model hears in any speech.
    static const QString spokenSentence;

    DictationRig();
    ~DictationRig();
    DictationRig(const DictationRig&) = delete;
    DictationRig& operator=(const DictationRig&) = delete;

    // Why this build or environment cannot run the tests (not the test desktop, a missing generator); empty if
    // it can.
    static QString missingPiece();

    // "Hello from Quillmic" spoken by espeak-ng, as the microphone's 48 kHz stereo PCM, with a little silence
    // around it (the silence after the phrase lets a take end after it); made in the folder, empty with the reason
    // when a tool fails.
    static QByteArray synthesizeSpeech(const QString& folder, QString* failure);

    // Writes the speech model and the speech and starts the hub; false with the reason.
    bool prepare(QString* failure);
    // The hub's folder of a repository ("owner/name"), where a test writes the files it serves.
    QString repositoryFolder(const QString& repository) const;
    // A desktop entry `id`.desktop whose StartupWMClass is the window class, in the app's data folders.
    bool installApplication(const QString& id, const QByteArray& windowClass, QString* failure);
    void setHubRules(const std::string& json);

    // About a second and a half of speech with a little silence around it, as the microphone's PCM.
    const QByteArray& speech() const { return speechPcm; }
    QString micFifo() const { return fifo; }

    // Starts the app on a fresh HOME with these settings over the defaults (and these variables over its
    // environment), and waits until its speech model is loaded and the shortcut is grabbed; false with the reason.
    bool launch(AppProcess& app, const QMap<QString, QVariant>& settings, QString* failure,
                const QMap<QString, QString>& environment = {});
    // The steps of a launch, for a test that watches the app from its start or starts it again on the same HOME;
    // the wait looks only at what the last start wrote.
    static void writeSettings(AppProcess& app, const QMap<QString, QVariant>& settings);
    bool start(AppProcess& app, QString* failure, const QMap<QString, QString>& environment = {});
    bool waitUntilReady(AppProcess& app, QString* failure) const;
    // The hub cache the launched app downloads into.
    static QString hubCacheFolder(const AppProcess& app);
    // Whether all files of the repository's main revision are in the app's hub cache.
    static bool hasDownloaded(const AppProcess& app, const QString& repository);
    // The mute of sink "spk" on the sound server the environment names, as pactl reports it; nothing when pactl
    // fails.
    static std::optional<bool> sinkMuted();
    // Presses the shortcut and waits for the recording to start.
    static bool startRecording(AppProcess& app, XTestKeyboard& keyboard);

private:
    QTemporaryDir work;
    std::unique_ptr<HubServerProcess> hub;
    QByteArray speechPcm;
    QString fifo;
    // Where the last start's lines begin in the app's log file, which outlives a run, and in its output.
    qsizetype logMark = 0;
    qsizetype outputMark = 0;
};
