#include "App/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QTimer>

namespace {

// Longer than the window's own wait for the desktop, shorter than a second start waits for the answer.
constexpr int showSettingsAnswerMs = 3000;

} // namespace

SingleInstance::SingleInstance(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection(std::move(connection)) {}

SingleInstance::~SingleInstance() {
    if (owner) {
        connection.unregisterObject(objectPath);
        connection.unregisterService(serviceName);
    }
}

SingleInstance::Claim SingleInstance::claim() {
    if (!connection.isConnected() || !connection.interface()) {
        return Claim::NoSessionBus;
    }
    // Without queueing: a second start must learn at once that the name is taken.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = connection.interface()->registerService(
        serviceName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        return Claim::NoSessionBus;
    }
    if (reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        return Claim::AlreadyRunning;
    }
    owner = true;
    connection.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    return Claim::Owner;
}

void SingleInstance::release(QDBusConnection connection) {
    if (connection.isConnected()) {
        connection.unregisterObject(objectPath);
        connection.unregisterService(serviceName);
    }
}

bool SingleInstance::askRunning(QDBusConnection connection, const QString& method, QString* error, QVariant* answer) {
    if (!connection.isConnected()) {
        if (error) {
            *error = QStringLiteral("no session bus");
        }
        return false;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, QStringLiteral("io.github.quillmic.Quillmic"), method);
    const QDBusMessage reply = connection.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error) {
            *error = reply.errorMessage();
        }
        return false;
    }
    if (answer && !reply.arguments().isEmpty()) {
        *answer = reply.arguments().constFirst();
    }
    return true;
}

bool SingleInstance::ShowSettings() {
    if (calledFromDBus()) {
        setDelayedReply(true);
        pendingShowSettings.append(message());
        // Should no window answer, the caller still hears back.
        QTimer::singleShot(showSettingsAnswerMs, this, [this] { answerShowSettings(true); });
    }
    Q_EMIT settingsRequested();
    return true;
}

void SingleInstance::answerShowSettings(bool broughtForward) {
    for (const QDBusMessage& pending : std::exchange(pendingShowSettings, {})) {
        connection.send(pending.createReply(broughtForward));
    }
}

void SingleInstance::Toggle() {
    Q_EMIT toggleRequested();
}
