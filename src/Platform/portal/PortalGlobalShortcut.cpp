#include "PortalGlobalShortcut.h"

#include "Platform/portal/PortalRequest.h"
#include "Platform/portal/PortalShortcut.h"

#include "Platform/Console.h"
#include "Platform/x11/X11KeyTable.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>

#include <xkbcommon/xkbcommon.h>

namespace {

const QString& portalService = PortalRequest::service;
const QString& portalPath = PortalRequest::objectPath;
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");

} // namespace

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus(std::move(bus)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // The signal's slot names it; QtDBus would otherwise know the type only after its first message.
    qRegisterMetaType<QDBusObjectPath>();
    // Once for every session this object makes: each handler compares the session.
    this->bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                      SLOT(handleActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    this->bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("ShortcutsChanged"), this,
                      SLOT(handleShortcutsChanged(QDBusObjectPath, QList<PortalShortcut>)));
}

PortalGlobalShortcut::~PortalGlobalShortcut() {
    closeSession();
}

void PortalGlobalShortcut::checkOffered(QDBusConnection bus, QObject* context, std::function<void(bool)> answer,
                                        int timeoutMs) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, timeoutMs), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, answer = std::move(answer)] {
        watcher->deleteLater();
        answer(!watcher->isError());
    });
}

QString PortalGlobalShortcut::triggerText(uint16_t keyCode, uint64_t modifiers) {
    QStringList parts;
    if (modifiers & X11KeyTable::kFlagControl) {
        parts << QStringLiteral("CTRL");
    }
    if (modifiers & X11KeyTable::kFlagOption) {
        parts << QStringLiteral("ALT");
    }
    if (modifiers & X11KeyTable::kFlagShift) {
        parts << QStringLiteral("SHIFT");
    }
    if (modifiers & X11KeyTable::kFlagCommand) {
        parts << QStringLiteral("LOGO");
    }
    // The key by its XKB keysym name, as the portal's shortcut format names keys.
    const std::optional<unsigned long> keysym = X11KeyTable::keysymForVirtualKey(keyCode);
    if (!keysym) {
        return {};
    }
    char name[64] = {};
    if (xkb_keysym_get_name(uint32_t(*keysym), name, sizeof name) <= 0) {
        return {};
    }
    parts << QString::fromLatin1(name);
    return parts.join(u'+');
}

bool PortalGlobalShortcut::describesTrigger(const QString& description, const QString& trigger) {
    if (description.trimmed().isEmpty()) {
        return true;
    }
    // Desktops word triggers their own way ("Ctrl+Shift+Space", "Shift+Ctrl+space", "Meta+D"): the same keys in
    // any order and case are the same trigger.
    const auto keys = [](const QString& text) {
        QStringList names = text.toLower().split(u'+', Qt::SkipEmptyParts);
        for (QString& name : names) {
            name = name.trimmed();
            if (name == u"control") {
                name = QStringLiteral("ctrl");
            } else if (name == u"meta" || name == u"super" || name == u"win") {
                name = QStringLiteral("logo");
            }
        }
        names.sort();
        return names;
    };
    return keys(description) == keys(trigger);
}

void PortalGlobalShortcut::request(const QString& method, const QList<QVariant>& arguments,
                                   const QVariantMap& options) {
    auto* call = new PortalRequest(bus, shortcutsInterface, method, arguments, options, this);
    connect(call, &PortalRequest::finished, this, [this, method](uint response, const QVariantMap& results) {
        const QString error = results.value(QStringLiteral("error")).toString();
        if (!error.isEmpty()) {
            Console::print(QStringLiteral("[HotkeyManager] Portal ") + method + QStringLiteral(" failed: ") + error);
            closeSession();
            finish(false);
            return;
        }
        handleResponse(response, results);
    });
}

void PortalGlobalShortcut::start(const QString& preferredTrigger) {
    if (step == Step::creatingSession || step == Step::binding) {
        pendingTrigger = preferredTrigger;
        return;
    }
    trigger = preferredTrigger;
    step = Step::creatingSession;
    request(QStringLiteral("CreateSession"), {},
            QVariantMap{{QStringLiteral("session_handle_token"), PortalRequest::newToken()}});
}

void PortalGlobalShortcut::rebind(const QString& preferredTrigger) {
    if (step == Step::creatingSession || step == Step::binding) {
        pendingTrigger = preferredTrigger;
        return;
    }
    closeSession();
    start(preferredTrigger);
}

void PortalGlobalShortcut::closeSession() {
    if (sessionHandle.path().isEmpty()) {
        return;
    }
    bus.disconnect(portalService, sessionHandle.path(), sessionInterface, QStringLiteral("Closed"), this,
                   SLOT(handleSessionClosed(QVariantMap)));
    bus.send(
        QDBusMessage::createMethodCall(portalService, sessionHandle.path(), sessionInterface, QStringLiteral("Close")));
    sessionHandle = QDBusObjectPath();
    bound = false;
}

void PortalGlobalShortcut::finish(bool success) {
    step = Step::done;
    Q_EMIT bindingFinished(success);
    if (pendingTrigger) {
        const QString next = *pendingTrigger;
        pendingTrigger.reset();
        rebind(next);
    }
}

void PortalGlobalShortcut::takeDescription(const QList<PortalShortcut>& shortcuts) {
    QString text;
    for (const PortalShortcut& shortcut : shortcuts) {
        if (shortcut.id == shortcutId) {
            text = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    if (text != description) {
        description = text;
        Q_EMIT triggerDescriptionChanged(description);
    }
}

void PortalGlobalShortcut::handleResponse(uint response, const QVariantMap& results) {
    if (response != 0) {
        Console::print(QStringLiteral("[HotkeyManager] Portal refused the shortcut (response %1)").arg(response));
        // A session whose binding was refused cannot be bound again: it goes, so none is left behind.
        closeSession();
        finish(false);
        return;
    }
    if (step == Step::creatingSession) {
        sessionHandle = QDBusObjectPath(results.value(QStringLiteral("session_handle")).toString());
        bus.connect(portalService, sessionHandle.path(), sessionInterface, QStringLiteral("Closed"), this,
                    SLOT(handleSessionClosed(QVariantMap)));
        QVariantMap properties{{QStringLiteral("description"), QStringLiteral("Start or stop a dictation")}};
        if (!trigger.isEmpty()) {
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        }
        const QList<PortalShortcut> shortcuts{{shortcutId, properties}};
        step = Step::binding;
        request(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(sessionHandle), QVariant::fromValue(shortcuts), QString()}, {});
        return;
    }
    if (step == Step::binding) {
        bound = true;
        Console::print(QStringLiteral("[HotkeyManager] Shortcut bound through the desktop portal"));
        takeDescription(qdbus_cast<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts"))));
        finish(true);
    }
}

void PortalGlobalShortcut::handleActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                           const QVariantMap&) {
    if (bound && session == sessionHandle && id == shortcutId) {
        Q_EMIT activated();
    }
}

void PortalGlobalShortcut::handleShortcutsChanged(const QDBusObjectPath& session,
                                                  const QList<PortalShortcut>& shortcuts) {
    if (bound && session == sessionHandle) {
        takeDescription(shortcuts);
    }
}

void PortalGlobalShortcut::handleSessionClosed(const QVariantMap&) {
    // The desktop ended the session (the user revoked it): presses stop until the shortcut is bound again.
    Console::print(QStringLiteral("[HotkeyManager] The desktop portal closed the shortcut session"));
    sessionHandle = QDBusObjectPath();
    bound = false;
}
