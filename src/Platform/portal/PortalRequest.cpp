#include "Platform/portal/PortalRequest.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

#include <atomic>

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

} // namespace

PortalRequest::PortalRequest(QDBusConnection connection, const QString& interfaceName, const QString& method,
                             QList<QVariant> arguments, QVariantMap options, QObject* parent)
    : QObject(parent), bus(std::move(connection)) {
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    listen(requestPath(bus.baseService(), token));
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interfaceName, method);
    arguments.append(options);
    call.setArguments(arguments);
    // Never waited for: a slow or hung portal must not stop the event loop.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            finish(kOtherError, {{QStringLiteral("error"), reply.error().message()}});
            return;
        }
        // An older portal answers on a request path of its own.
        const QString returned = reply.value().path();
        if (!done && !returned.isEmpty() && returned != path) {
            listen(returned);
        }
    });
}

QString PortalRequest::requestPath(const QString& uniqueName, const QString& token) {
    QString sender = uniqueName.mid(1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + token;
}

QString PortalRequest::newToken() {
    static std::atomic<unsigned> counter = 0;
    return QStringLiteral("quillmic%1_%2").arg(++counter).arg(QRandomGenerator::global()->generate());
}

void PortalRequest::listen(const QString& next) {
    if (!path.isEmpty()) {
        bus.disconnect(service, path, requestInterface, QStringLiteral("Response"), this,
                       SLOT(handleResponse(uint, QVariantMap)));
    }
    path = next;
    bus.connect(service, path, requestInterface, QStringLiteral("Response"), this,
                SLOT(handleResponse(uint, QVariantMap)));
}

void PortalRequest::handleResponse(uint response, const QVariantMap& results) {
    finish(response, results);
}

void PortalRequest::finish(uint response, const QVariantMap& results) {
    if (done) {
        return;
    }
    done = true;
    bus.disconnect(service, path, requestInterface, QStringLiteral("Response"), this,
                   SLOT(handleResponse(uint, QVariantMap)));
    Q_EMIT finished(response, results);
    deleteLater();
}
