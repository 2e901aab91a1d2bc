#include "PortalGlobalShortcut.h"

#include "Platform/portal/PortalRequest.h"
#include "Platform/portal/PortalShortcut.h"

#include "Platform/Console.h"
#include "Platform/x11/X11KeyTable.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <xkbcommon/xkbcommon.h>

namespace {

const QString& portalService = PortalRequest::service;
const QString& portalPath = PortalRequest::objectPath;
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

} // namespace

PortalGlobalShortcut::PortalGlobalShortcut(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus(std::move(bus)) {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // The signal's slot names it; QtDBus would otherwise know the type only after its first message.
    qRegisterMetaType<QDBusObjectPath>();
}

bool PortalGlobalShortcut::isOffered(QDBusConnection bus) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << shortcutsInterface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 3000);
    return reply.type() == QDBusMessage::ReplyMessage;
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

void PortalGlobalShortcut::request(const QString& method, const QList<QVariant>& arguments,
                                   const QVariantMap& options) {
    auto* call = new PortalRequest(bus, shortcutsInterface, method, arguments, options, this);
    connect(call, &PortalRequest::finished, this, [this, method](uint response, const QVariantMap& results) {
        const QString error = results.value(QStringLiteral("error")).toString();
        if (!error.isEmpty()) {
            Console::print(QStringLiteral("[HotkeyManager] Portal ") + method + QStringLiteral(" failed: ") + error);
            step = Step::done;
            Q_EMIT bindingFinished(false);
            return;
        }
        handleResponse(response, results);
    });
}

void PortalGlobalShortcut::start(const QString& preferredTrigger) {
    trigger = preferredTrigger;
    step = Step::creatingSession;
    request(QStringLiteral("CreateSession"), {},
            QVariantMap{{QStringLiteral("session_handle_token"), PortalRequest::newToken()}});
}

void PortalGlobalShortcut::handleResponse(uint response, const QVariantMap& results) {
    if (response != 0) {
        Console::print(QStringLiteral("[HotkeyManager] Portal refused the shortcut (response %1)").arg(response));
        step = Step::done;
        Q_EMIT bindingFinished(false);
        return;
    }
    if (step == Step::creatingSession) {
        sessionHandle = QDBusObjectPath(results.value(QStringLiteral("session_handle")).toString());
        bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                    SLOT(handleActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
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
        step = Step::done;
        bound = true;
        Console::print(QStringLiteral("[HotkeyManager] Shortcut bound through the desktop portal"));
        Q_EMIT bindingFinished(true);
    }
}

void PortalGlobalShortcut::handleActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                           const QVariantMap&) {
    if (bound && session == sessionHandle && id == shortcutId) {
        Q_EMIT activated();
    }
}
