#pragma once

#include "Platform/portal/PortalShortcut.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

// The recording shortcut through the desktop portal's GlobalShortcuts interface, on desktops whose compositor
// keeps the keyboard to itself (KDE Plasma, GNOME 48 and later): a session with our one shortcut, bound with our
// own combination as the preferred trigger (the desktop asks the user to confirm or change it), and each
// activation is a press. Every bus call is asynchronous. Main thread.
class PortalGlobalShortcut : public QObject {
    Q_OBJECT
public:
    static inline const QString shortcutId = QStringLiteral("toggle-recording");

    explicit PortalGlobalShortcut(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalGlobalShortcut() override;

    // Asks whether the bus has a portal offering GlobalShortcuts. `answer` runs later on `context`'s thread,
    // with false for any error, a missing portal or one that does not answer within `timeoutMs`; never when
    // `context` is gone.
    static void checkOffered(QDBusConnection bus, QObject* context, std::function<void(bool)> answer,
                             int timeoutMs = 3000);
    // Our shortcut as the portal's trigger text (XDG shortcut names: "CTRL+SHIFT+space").
    static QString triggerText(uint16_t keyCode, uint64_t modifiers);
    // Whether the portal's description of a trigger ("Ctrl+Shift+Space") names the same keys as our trigger
    // text; an empty description says nothing, so it matches.
    static bool describesTrigger(const QString& description, const QString& trigger);

    // Creates the session and binds the shortcut; `bindingFinished` reports the outcome.
    void start(const QString& preferredTrigger);
    // Binds again with a new preferred trigger. A session binds only once, so the old one is closed and a new
    // one made; while a binding is under way, the newest trigger is bound after it.
    void rebind(const QString& preferredTrigger);
    bool isBound() const { return bound; }
    // How the desktop says the shortcut is pressed, as its last answer gave it; empty when it said nothing.
    QString triggerDescription() const { return description; }

Q_SIGNALS:
    void activated();
    // The portal's answer to a binding; false when the user or the portal refused.
    void bindingFinished(bool success);
    void triggerDescriptionChanged(const QString& description);

private Q_SLOTS:
    void handleActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                         const QVariantMap& options);
    void handleShortcutsChanged(const QDBusObjectPath& session, const QList<PortalShortcut>& shortcuts);
    void handleSessionClosed(const QVariantMap& details);

private:
    enum class Step { idle, creatingSession, binding, done };
    // Calls a portal method whose answer comes as the Response signal of its request object.
    void request(const QString& method, const QList<QVariant>& arguments, const QVariantMap& options);
    void handleResponse(uint response, const QVariantMap& results);
    void finish(bool success);
    void closeSession();
    void takeDescription(const QList<PortalShortcut>& shortcuts);

    QDBusConnection bus;
    Step step = Step::idle;
    QString trigger;
    // A trigger that arrived while a binding was under way.
    std::optional<QString> pendingTrigger;
    QDBusObjectPath sessionHandle;
    bool bound = false;
    QString description;
};
