#include "Services/AudioMuteService.h"

#include "App/LogFile.h"
#include "Platform/Console.h"
#include "Services/AudioMuteError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <cerrno>
#include <cstring>
#include <exception>
#include <utility>

#include <unistd.h>

AudioMuteService::AudioMuteService(std::unique_ptr<OutputMute> output, QString recordPath, QObject* parent)
    : QObject(parent), output(std::move(output)), recordPath(std::move(recordPath)) {
    worker.setMaxThreadCount(1);
}

QString AudioMuteService::standardRecordPath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/Quillmic/output-muted.json");
}

namespace {

// The system's reason why a folder takes no new file, from its nearest existing ancestor; empty when it would.
// QSaveFile's own text names the temporary file it could not make: "No such file or directory" for a folder that
// could not be created.
QString unwritableReason(const QString& folder) {
    QString existing = folder;
    while (!QFileInfo::exists(existing) && QFileInfo(existing).absolutePath() != existing) {
        existing = QFileInfo(existing).absolutePath();
    }
    if (::access(QFile::encodeName(existing).constData(), W_OK) == 0) {
        return QString();
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

bool AudioMuteService::writeRecord(const QString& device) {
    if (recordPath.isEmpty()) {
        return true;
    }
    const QString folder = QFileInfo(recordPath).absolutePath();
    QDir().mkpath(folder);
    QSaveFile file(recordPath);
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("output"), device}, {QStringLiteral("mutedByQuillmic"), true}})
            .toJson(QJsonDocument::Compact);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) {
        unrecordableSaid = false;
        return true;
    }
    const QString reason = unwritableReason(folder);
    // Said once per run of failures: every dictation would repeat it.
    if (!std::exchange(unrecordableSaid, true)) {
        const QString line = QStringLiteral("[AudioMuteService] Cannot record the mute in %1: %2; recording without "
                                            "muting, so that a crash cannot leave the speakers muted")
                                 .arg(recordPath, reason.isEmpty() ? file.errorString() : reason);
        Console::print(line);
        LogFile::append(line);
    }
    return false;
}

void AudioMuteService::removeRecord() {
    if (!recordPath.isEmpty()) {
        QFile::remove(recordPath);
    }
}

AudioMuteService::~AudioMuteService() {
    worker.waitForDone();
}

QString AudioMuteService::getDefaultOutputDevice() {
    QString device;
    if (int status = output->defaultOutputDevice(device); status != 0) {
        throw AudioMuteError::failedToGetDevice(status);
    }
    return device;
}

bool AudioMuteService::getMuteState(const QString& deviceID) {
    bool muted = false;
    if (int status = output->muteState(deviceID, muted); status != 0) {
        throw AudioMuteError::failedToGetMuteState(status);
    }
    return muted;
}

namespace {

// An AudioMuteError thrown on the worker, carried back to the main thread.
template <typename T> struct WorkerResult {
    T value{};
    std::exception_ptr error;
};

} // namespace

QCoro::Task<void> AudioMuteService::muteSystemAudio() {
    auto turn = co_await turns.take();
    QPointer<AudioMuteService> self(this);

    struct Read {
        QString device;
        bool muted = false;
    };
    // The future is made in its own statement: GCC 12 destroys the captures of a lambda written inside a
    // co_await expression twice.
    auto reading = QtConcurrent::run(&worker, [this] {
        WorkerResult<Read> result;
        try {
            result.value.device = getDefaultOutputDevice();
            result.value.muted = getMuteState(result.value.device);
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    auto read = co_await reading;
    if (!self) {
        co_return;
    }
    if (read.error) {
        std::rethrow_exception(read.error);
    }
    // While our own earlier mute is still open (its restore failed), the output reads as muted because of
    // us; remembering that would keep the output silent after the next restore.
    if (!isMutedByUs) {
        previousMuteState = read.value.muted;
    }
    if (read.value.muted) {
        Console::print(QStringLiteral("[AudioMuteService] System was already muted, skipping"));
        co_return;
    }
    QString device = read.value.device;
    // The record comes first: a mute that a killed run could not tell the next one about would stay for good.
    if (!writeRecord(device)) {
        co_return;
    }
    auto writing = QtConcurrent::run(&worker, [this, device] { return output->setMuteState(device, true); });
    int status = co_await writing;
    if (!self) {
        co_return;
    }
    if (status != 0) {
        if (!isMutedByUs) {
            removeRecord();
        }
        throw AudioMuteError::failedToSetMuteState(status);
    }
    isMutedByUs = true;
    Console::print(QStringLiteral("[AudioMuteService] System audio muted"));
}

QCoro::Task<void> AudioMuteService::restoreSystemAudio() {
    auto turn = co_await turns.take();
    if (!isMutedByUs) {
        Console::print(QStringLiteral("[AudioMuteService] We didn't mute, skipping restore"));
        co_return;
    }
    QPointer<AudioMuteService> self(this);
    const bool restoreTo = previousMuteState;
    // The default output is read again: the user may have switched it during the recording.
    auto writing = QtConcurrent::run(&worker, [this, restoreTo] {
        WorkerResult<int> result;
        try {
            QString device = getDefaultOutputDevice();
            result.value = output->setMuteState(device, restoreTo);
        } catch (...) {
            result.error = std::current_exception();
        }
        return result;
    });
    auto written = co_await writing;
    if (!self) {
        co_return;
    }
    if (written.error) {
        std::rethrow_exception(written.error);
    }
    if (written.value != 0) {
        throw AudioMuteError::failedToSetMuteState(written.value);
    }
    isMutedByUs = false;
    removeRecord();
    Console::print(QStringLiteral("[AudioMuteService] System audio restored to previous state (muted: %1)")
                       .arg(restoreTo ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<void> AudioMuteService::restoreLeftoverMute() {
    auto turn = co_await turns.take();
    if (recordPath.isEmpty() || isMutedByUs) {
        co_return;
    }
    QFile file(recordPath);
    if (!file.open(QIODevice::ReadOnly)) {
        co_return;
    }
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    const QString device = record.value(QStringLiteral("output")).toString();
    if (device.isEmpty() || !record.value(QStringLiteral("mutedByQuillmic")).toBool()) {
        removeRecord();
        co_return;
    }
    QPointer<AudioMuteService> self(this);
    struct Outcome {
        int status = 0;
        bool wasMuted = false;
    };
    auto undoing = QtConcurrent::run(&worker, [this, device] {
        Outcome outcome;
        outcome.status = output->muteState(device, outcome.wasMuted);
        if (outcome.status == 0 && outcome.wasMuted) {
            outcome.status = output->setMuteState(device, false);
        }
        return outcome;
    });
    const Outcome outcome = co_await undoing;
    if (!self) {
        co_return;
    }
    if (outcome.status == OutputMute::noSuchOutput) {
        // That output is gone; nothing is left to undo.
        removeRecord();
        co_return;
    }
    if (outcome.status != 0) {
        Console::print(QStringLiteral("[AudioMuteService] Could not undo the mute an earlier run left on %1 "
                                      "(error: %2); trying again at the next start")
                           .arg(device)
                           .arg(outcome.status));
        co_return;
    }
    removeRecord();
    if (outcome.wasMuted) {
        Console::print(QStringLiteral("[AudioMuteService] Unmuted %1, left muted by an earlier run").arg(device));
    }
}

void AudioMuteService::restoreSystemAudioNow() {
    // A call still on the worker (a mute under way) ends within the server's time limit.
    worker.waitForDone();
    if (!isMutedByUs) {
        return;
    }
    QString device;
    int status = output->defaultOutputDevice(device);
    if (status == 0) {
        status = output->setMuteState(device, previousMuteState);
    }
    if (status != 0) {
        Console::print(QStringLiteral("[AudioMuteService] Failed to restore system audio (error: %1)").arg(status));
        return;
    }
    isMutedByUs = false;
    removeRecord();
    Console::print(QStringLiteral("[AudioMuteService] System audio restored to previous state (muted: %1)")
                       .arg(previousMuteState ? QStringLiteral("true") : QStringLiteral("false")));
}
