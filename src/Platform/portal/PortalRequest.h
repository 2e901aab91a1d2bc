#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// One call of a desktop-portal method whose outcome comes later as the Response signal of a Request object
// (org.freedesktop.portal.Request): the answer is subscribed to before the call, under the path the portal
// derives from our handle token, so a quick answer is not missed. Main thread.
class PortalRequest : public QObject {
    Q_OBJECT
public:
    // The portal's response codes.
    static constexpr uint kSuccess = 0;
    static constexpr uint kCancelled = 1;
    static constexpr uint kOtherError = 2;

    static inline const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

    // Calls interfaceName.method with the arguments followed by the options, to which the handle token is added.
    // The call is asynchronous. `finished` comes exactly once, later, also when the call itself fails (then with
    // kOtherError and the D-Bus error message under "error"); the request deletes itself after it.
    PortalRequest(QDBusConnection bus, const QString& interfaceName, const QString& method, QList<QVariant> arguments,
                  QVariantMap options, QObject* parent = nullptr);

    // /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER our unique name without ':' and '.' as '_'.
    static QString requestPath(const QString& uniqueName, const QString& token);
    // A fresh token for handle_token and session_handle_token: a valid object path element.
    static QString newToken();

Q_SIGNALS:
    void finished(uint response, const QVariantMap& results);

private Q_SLOTS:
    void handleResponse(uint response, const QVariantMap& results);

private:
    void listen(const QString& path);
    void finish(uint response, const QVariantMap& results);

    QDBusConnection bus;
    QString path;
    bool done = false;
};
