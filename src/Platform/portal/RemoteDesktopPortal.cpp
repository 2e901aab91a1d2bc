#include "Platform/portal/RemoteDesktopPortal.h"

#include "Platform/Console.h"
#include "Platform/SettingsStore.h"
#include "Platform/portal/PortalRequest.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMutexLocker>
#include <QThread>

namespace {

const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// restore_token and persist_mode came with version 2.
constexpr uint kPersistenceVersion = 2;

std::optional<uint> portalProperty(QDBusConnection& bus, const QString& name) {
    QDBusMessage get =
        QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::objectPath,
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << remoteDesktopInterface << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    return ok ? std::optional<uint>(number) : std::nullopt;
}

void log(const QString& line) {
    Console::print(QStringLiteral("[Permissions] ") + line);
}

} // namespace

RemoteDesktopPortal::RemoteDesktopPortal(QDBusConnection connection, SettingsStore& settings, QObject* parent)
    : QObject(parent), bus(std::move(connection)), settings(settings) {
    qRegisterMetaType<QDBusObjectPath>();
}

RemoteDesktopPortal::~RemoteDesktopPortal() {
    endSession();
}

RemoteDesktopPortal& RemoteDesktopPortal::shared() {
    static RemoteDesktopPortal* instance = [] {
        Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
        return new RemoteDesktopPortal(QDBusConnection::sessionBus(), SettingsStore::standard());
    }();
    return *instance;
}

bool RemoteDesktopPortal::offersKeyboard(uint version, uint deviceTypes) {
    return version >= 1 && (deviceTypes & kKeyboardDevice) != 0;
}

void RemoteDesktopPortal::askOffered(QDBusConnection bus, int timeoutMs, QObject* context,
                                     std::function<void(bool)> answer) {
    QDBusMessage getAll =
        QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::objectPath,
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    getAll << remoteDesktopInterface;
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(getAll, timeoutMs), context);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, context,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         const QDBusPendingReply<QVariantMap> reply = *finished;
                         if (reply.isError()) {
                             answer(false);
                             return;
                         }
                         const QVariantMap properties = reply.value();
                         bool hasVersion = false;
                         bool hasTypes = false;
                         const uint version = properties.value(QStringLiteral("version")).toUInt(&hasVersion);
                         const uint types = properties.value(QStringLiteral("AvailableDeviceTypes")).toUInt(&hasTypes);
                         answer(hasVersion && hasTypes && offersKeyboard(version, types));
                     });
}

QString RemoteDesktopPortal::storedToken() const {
    return settings.stringValue(restoreTokenKey);
}

bool RemoteDesktopPortal::canRestore() const {
    return currentState == State::idle && !storedToken().isEmpty();
}

bool RemoteDesktopPortal::restore() {
    if (!canRestore()) {
        return isRestoring();
    }
    readVersion();
    // Without restore tokens the portal would ask: that is for the user's Grant, not for a background check.
    if (version < kPersistenceVersion) {
        return false;
    }
    begin();
    return true;
}

void RemoteDesktopPortal::start() {
    if (currentState == State::starting || currentState == State::running) {
        return;
    }
    readVersion();
    begin();
}

void RemoteDesktopPortal::readVersion() {
    // The interface's version stays while the portal runs: read (a blocking call) until it is known, not at every
    // restore and Grant.
    if (version == 0) {
        version = portalProperty(bus, QStringLiteral("version")).value_or(0);
    }
}

void RemoteDesktopPortal::begin() {
    askedAfterRefusedToken = false;
    setRestoring(version >= kPersistenceVersion && !storedToken().isEmpty());
    setState(State::starting);
    createSession();
}

void RemoteDesktopPortal::createSession() {
    sentToken = false;
    pending = new PortalRequest(bus, remoteDesktopInterface, QStringLiteral("CreateSession"), {},
                                {{QStringLiteral("session_handle_token"), PortalRequest::newToken()}}, this);
    connect(pending, &PortalRequest::finished, this, [this](uint response, const QVariantMap& results) {
        // The handle is an object path, which older portals sent as a string.
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        const QString path =
            handle.canConvert<QDBusObjectPath>() ? qvariant_cast<QDBusObjectPath>(handle).path() : handle.toString();
        if (response != PortalRequest::kSuccess || path.isEmpty()) {
            handleFailure(QStringLiteral("CreateSession"),
                          response == PortalRequest::kSuccess ? PortalRequest::kOtherError : response, results);
            return;
        }
        setSession(QDBusObjectPath(path));
        watchClosed(true);
        selectDevices();
    });
}

void RemoteDesktopPortal::selectDevices() {
    QVariantMap options{{QStringLiteral("types"), kKeyboardDevice}};
    if (version >= kPersistenceVersion) {
        options.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        const QString token = storedToken();
        if (!token.isEmpty()) {
            options.insert(QStringLiteral("restore_token"), token);
            sentToken = true;
        }
    }
    pending = new PortalRequest(bus, remoteDesktopInterface, QStringLiteral("SelectDevices"),
                                {QVariant::fromValue(session())}, options, this);
    connect(pending, &PortalRequest::finished, this, [this](uint response, const QVariantMap& results) {
        if (response != PortalRequest::kSuccess) {
            handleFailure(QStringLiteral("SelectDevices"), response, results);
            return;
        }
        startSession();
    });
}

void RemoteDesktopPortal::startSession() {
    // No parent window: the grant may be asked for from the tray, with no window of ours in front.
    pending = new PortalRequest(bus, remoteDesktopInterface, QStringLiteral("Start"),
                                {QVariant::fromValue(session()), QString()}, {}, this);
    connect(pending, &PortalRequest::finished, this, [this](uint response, const QVariantMap& results) {
        if (response != PortalRequest::kSuccess) {
            handleFailure(QStringLiteral("Start"), response, results);
            return;
        }
        const QString token = results.value(QStringLiteral("restore_token")).toString();
        if (!token.isEmpty()) {
            settings.setValue(restoreTokenKey, token);
        } else if (sentToken) {
            // The one we sent is used up.
            settings.remove(restoreTokenKey);
        }
        // The restore ends with the state: keys that wait for it must find the session running.
        if (!(results.value(QStringLiteral("devices")).toUInt() & kKeyboardDevice)) {
            log(QStringLiteral("Remote control was started without the keyboard"));
            settings.remove(restoreTokenKey);
            close();
            return;
        }
        {
            QMutexLocker lock(&sessionMutex);
            sessionRunning = true;
        }
        log(QStringLiteral("Remote control of the keyboard started"));
        setState(State::running);
    });
}

void RemoteDesktopPortal::handleFailure(const QString& step, uint response, const QVariantMap& results) {
    const QString error = results.value(QStringLiteral("error")).toString();
    log(QStringLiteral("Remote control of the keyboard: %1 answered %2%3")
            .arg(step)
            .arg(response)
            .arg(error.isEmpty() ? QString() : QStringLiteral(" (") + error + u')'));
    const bool withToken = sentToken;
    if (withToken) {
        // Single-use, and refused or used up either way.
        settings.remove(restoreTokenKey);
    }
    endSession();
    // A stale grant is no answer of the user's: ask once, in a new session.
    setRestoring(false);
    if (withToken && response != PortalRequest::kCancelled && !askedAfterRefusedToken) {
        askedAfterRefusedToken = true;
        createSession();
        return;
    }
    setState(State::stopped);
}

void RemoteDesktopPortal::close() {
    if (pending) {
        pending->disconnect(this);
        pending = nullptr;
    }
    endSession();
    setState(State::stopped);
}

void RemoteDesktopPortal::endSession() {
    const QDBusObjectPath old = session();
    if (old.path().isEmpty()) {
        return;
    }
    watchClosed(false);
    QDBusMessage closeCall =
        QDBusMessage::createMethodCall(PortalRequest::service, old.path(), sessionInterface, QStringLiteral("Close"));
    bus.call(closeCall, QDBus::NoBlock);
    setSession({});
}

void RemoteDesktopPortal::handleClosed(const QVariantMap&) {
    log(QStringLiteral("Remote control of the keyboard was stopped by the desktop"));
    watchClosed(false);
    setSession({});
    // The user took the grant back: it is not restored behind their back.
    settings.remove(restoreTokenKey);
    setState(State::stopped);
}

void RemoteDesktopPortal::watchClosed(bool watch) {
    const QString path = session().path();
    if (path.isEmpty()) {
        return;
    }
    if (watch) {
        bus.connect(PortalRequest::service, path, sessionInterface, QStringLiteral("Closed"), this,
                    SLOT(handleClosed(QVariantMap)));
    } else {
        bus.disconnect(PortalRequest::service, path, sessionInterface, QStringLiteral("Closed"), this,
                       SLOT(handleClosed(QVariantMap)));
    }
}

void RemoteDesktopPortal::setState(State state) {
    currentState = state;
    if (state != State::starting) {
        setRestoring(false);
    }
    Q_EMIT stateChanged(state);
}

void RemoteDesktopPortal::setSession(const QDBusObjectPath& next) {
    QMutexLocker lock(&sessionMutex);
    sessionHandle = next;
    sessionRunning = false;
}

QDBusObjectPath RemoteDesktopPortal::session() const {
    QMutexLocker lock(&sessionMutex);
    return sessionHandle;
}

bool RemoteDesktopPortal::isRunning() const {
    QMutexLocker lock(&sessionMutex);
    return sessionRunning;
}

void RemoteDesktopPortal::setRestoring(bool value) {
    restoring = value;
    QMutexLocker lock(&sessionMutex);
    if (value && !restoreUnderway) {
        restoreDeadline = QDeadlineTimer(kRestoreWait);
    }
    restoreUnderway = value;
    if (!value) {
        restoreEnded.wakeAll();
    }
}

bool RemoteDesktopPortal::waitWhileRestoring() const {
    QMutexLocker lock(&sessionMutex);
    if (QThread::currentThread() != thread()) {
        while (restoreUnderway && restoreEnded.wait(&sessionMutex, restoreDeadline)) {
        }
    }
    return sessionRunning;
}

bool RemoteDesktopPortal::notifyKeysym(uint32_t keysym, bool pressed) {
    QDBusObjectPath running;
    {
        QMutexLocker lock(&sessionMutex);
        if (!sessionRunning) {
            return false;
        }
        running = sessionHandle;
    }
    QDBusMessage notify =
        QDBusMessage::createMethodCall(PortalRequest::service, PortalRequest::objectPath, remoteDesktopInterface,
                                       QStringLiteral("NotifyKeyboardKeysym"));
    notify << QVariant::fromValue(running) << QVariantMap() << int(keysym) << uint(pressed ? 1 : 0);
    // Waited for, so the keys arrive in order and a refusal is seen.
    const QDBusMessage reply = bus.call(notify, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}
