#include "App/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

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

bool SingleInstance::askRunning(QDBusConnection connection, const QString& method, QString* error) {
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
    return true;
}

void SingleInstance::ShowSettings() {
    Q_EMIT settingsRequested();
}

void SingleInstance::Toggle() {
    Q_EMIT toggleRequested();
}
