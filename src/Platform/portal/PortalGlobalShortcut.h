#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

// The recording shortcut through the desktop portal's GlobalShortcuts interface, on desktops whose compositor
// keeps the keyboard to itself (KDE Plasma, GNOME 48 and later): a session with our one shortcut, bound with our
// own combination as the preferred trigger (the desktop asks the user to confirm or change it), and each
// activation is a press. Main thread.
class PortalGlobalShortcut : public QObject {
    Q_OBJECT
public:
    static inline const QString shortcutId = QStringLiteral("toggle-recording");

    explicit PortalGlobalShortcut(QDBusConnection bus, QObject* parent = nullptr);

    // Whether the bus has a portal offering GlobalShortcuts.
    static bool isOffered(QDBusConnection bus);
    // Our shortcut as the portal's trigger text (XDG shortcut names: "CTRL+SHIFT+space").
    static QString triggerText(uint16_t keyCode, uint64_t modifiers);

    // Creates the session and binds the shortcut; `bound` reports the outcome.
    void start(const QString& preferredTrigger);
    bool isBound() const { return bound; }

Q_SIGNALS:
    void activated();
    // The portal's answer to the binding; false when the user or the portal refused.
    void bindingFinished(bool success);

private Q_SLOTS:
    void handleActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                         const QVariantMap& options);

private:
    enum class Step { idle, creatingSession, binding, done };
    // Calls a portal method whose answer comes as the Response signal of its request object.
    void request(const QString& method, const QList<QVariant>& arguments, const QVariantMap& options);
    void handleResponse(uint response, const QVariantMap& results);

    QDBusConnection bus;
    Step step = Step::idle;
    QString trigger;
    QDBusObjectPath sessionHandle;
    bool bound = false;
};
