#include "PortalGlobalShortcut.h"

#include "Platform/portal/PortalShortcut.h"

#include "Platform/Console.h"
#include "Platform/x11/X11KeyTable.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QRandomGenerator>

#include <xkbcommon/xkbcommon.h>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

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

QString PortalGlobalShortcut::expectedRequestPath(const QString& token) const {
    // /org/freedesktop/portal/desktop/request/SENDER/TOKEN, SENDER our unique name without ':' and '.' as '_'.
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/' + token;
}

void PortalGlobalShortcut::request(const QString& method, const QList<QVariant>& arguments, const QString& token) {
    if (!requestPath.isEmpty()) {
        bus.disconnect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
                       SLOT(handleResponse(uint, QVariantMap)));
    }
    // Subscribed before the call, so a quick answer is not missed.
    requestPath = expectedRequestPath(token);
    bus.connect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
                SLOT(handleResponse(uint, QVariantMap)));
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        Console::print(QStringLiteral("[HotkeyManager] Portal ") + method + QStringLiteral(" failed: ") +
                       reply.errorMessage());
        step = Step::done;
        Q_EMIT bindingFinished(false);
        return;
    }
    // An older portal may answer on a request path of its own.
    const QString returned = qvariant_cast<QDBusObjectPath>(reply.arguments().value(0)).path();
    if (!returned.isEmpty() && returned != requestPath) {
        bus.disconnect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
                       SLOT(handleResponse(uint, QVariantMap)));
        requestPath = returned;
        bus.connect(portalService, requestPath, requestInterface, QStringLiteral("Response"), this,
                    SLOT(handleResponse(uint, QVariantMap)));
    }
}

void PortalGlobalShortcut::start(const QString& preferredTrigger) {
    trigger = preferredTrigger;
    const QString token = QStringLiteral("quillmic%1").arg(++tokenCounter);
    const QString sessionToken = QStringLiteral("quillmic%1").arg(QRandomGenerator::global()->generate());
    step = Step::creatingSession;
    request(
        QStringLiteral("CreateSession"),
        {QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("session_handle_token"), sessionToken}}},
        token);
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
        const QString token = QStringLiteral("quillmic%1").arg(++tokenCounter);
        QVariantMap properties{{QStringLiteral("description"), QStringLiteral("Start or stop a dictation")}};
        if (!trigger.isEmpty()) {
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        }
        const QList<PortalShortcut> shortcuts{{shortcutId, properties}};
        step = Step::binding;
        request(QStringLiteral("BindShortcuts"),
                {QVariant::fromValue(sessionHandle), QVariant::fromValue(shortcuts), QString(),
                 QVariantMap{{QStringLiteral("handle_token"), token}}},
                token);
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
