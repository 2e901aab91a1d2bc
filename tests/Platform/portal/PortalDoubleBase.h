#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

// What every portal double does: names the Request and Session objects of a call as the portal does, and answers
// a request with its Response signal after the method's reply, as the portal's dialog would.
class PortalDoubleBase : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit PortalDoubleBase(QDBusConnection connection) : bus(std::move(connection)) {}

protected:
    // The caller's unique name without ':' and with '.' as '_'.
    QString senderPart() const {
        QString sender = message().service().mid(1);
        sender.replace(u'.', u'_');
        return sender;
    }
    QString requestPath(const QVariantMap& options) const {
        return QStringLiteral("/org/freedesktop/portal/desktop/request/") + senderPart() + u'/' +
               options.value(QStringLiteral("handle_token")).toString();
    }
    QString sessionPath(const QVariantMap& options) const {
        return QStringLiteral("/org/freedesktop/portal/desktop/session/") + senderPart() + u'/' +
               options.value(QStringLiteral("session_handle_token")).toString();
    }
    // After `delayMs` (a portal that answers late), or never when it is negative.
    void respond(const QString& path, uint response, const QVariantMap& results, int delayMs = 0) {
        if (delayMs < 0) {
            return;
        }
        QTimer::singleShot(delayMs, this, [this, path, response, results] {
            QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"),
                                                             QStringLiteral("Response"));
            signal << response << results;
            bus.send(signal);
        });
    }

    QDBusConnection bus;
};
