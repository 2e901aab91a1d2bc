#include "Services/AudioMuteService.h"

#include "Platform/Console.h"
#include "Services/AudioMuteError.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <exception>

AudioMuteService::AudioMuteService(std::unique_ptr<OutputMute> output, QObject* parent)
    : QObject(parent), output(std::move(output)) {
    worker.setMaxThreadCount(1);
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
    auto writing = QtConcurrent::run(&worker, [this, device] { return output->setMuteState(device, true); });
    int status = co_await writing;
    if (!self) {
        co_return;
    }
    if (status != 0) {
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
    Console::print(QStringLiteral("[AudioMuteService] System audio restored to previous state (muted: %1)")
                       .arg(restoreTo ? QStringLiteral("true") : QStringLiteral("false")));
}
