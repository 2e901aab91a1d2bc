#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWaitCondition>

#include <chrono>
#include <cstdint>
#include <functional>

class PortalRequest;
class SettingsStore;

// Remote control of the keyboard through the desktop portal's RemoteDesktop interface, for compositors that give
// apps no virtual keyboard (GNOME, KDE Plasma). The session is created and started on the main thread; the
// portal's Start asks the user in its own dialog unless the restore token kept from an earlier grant restores
// it. Keys are then sent as keysyms, from any thread.
class RemoteDesktopPortal : public QObject {
    Q_OBJECT
public:
    enum class State {
        idle,     // no session asked for yet
        starting, // CreateSession, SelectDevices and Start under way (the dialog may be up)
        running,  // started with the keyboard among its devices
        stopped,  // refused, failed, or closed by the desktop or the user
    };

    static constexpr uint kKeyboardDevice = 1;
    static constexpr uint kPersistUntilRevoked = 2;
    // How long keys wait for a restore of the kept grant, counted from its start: the portal restores without a
    // dialog in well under a second, so a restore still under way after this is taken as hung.
    static constexpr std::chrono::milliseconds kRestoreWait{5000};
    // The single-use token of the last grant, replaced by the one each start returns.
    static inline const QString restoreTokenKey = QStringLiteral("remoteDesktopRestoreToken");

    RemoteDesktopPortal(QDBusConnection bus, SettingsStore& settings, QObject* parent = nullptr);
    ~RemoteDesktopPortal() override;

    // The app's one session: the session bus and the standard settings. Made on the main thread at first use.
    static RemoteDesktopPortal& shared();

    // Whether a portal interface of this version offering these device types can type.
    static bool offersKeyboard(uint version, uint deviceTypes);
    // Asks, without waiting, whether the bus has a portal whose RemoteDesktop interface can type; `answer` runs in
    // `context`'s thread once that is known, with false when the portal did not answer within `timeoutMs`.
    static void askOffered(QDBusConnection bus, int timeoutMs, QObject* context, std::function<void(bool)> answer);

    State state() const { return currentState; }
    // A grant kept from an earlier run that a start can restore without asking.
    bool canRestore() const;
    // A start that restores the kept grant is under way: no dialog asks the user.
    bool isRestoring() const { return currentState == State::starting && restoring; }
    // Starts a session unless one is starting or running: restored from the kept token, else asked for.
    void start();
    // Starts restoring the kept grant where the portal can without asking; whether a restore is under way.
    bool restore();
    void close();

    // Any thread. Whether keys can be sent now.
    bool isRunning() const;
    // Any thread but the portal's own (whose event loop the restore needs): while a restore of the kept grant is
    // under way, waits for it to end, at most until kRestoreWait after it began. Whether keys can be sent then.
    bool waitWhileRestoring() const;
    // Any thread. Presses or releases the key of an X keysym; false when no session runs or the portal refused.
    bool notifyKeysym(uint32_t keysym, bool pressed);

Q_SIGNALS:
    void stateChanged(RemoteDesktopPortal::State state);

private Q_SLOTS:
    void handleClosed(const QVariantMap& details);

private:
    void begin();
    void createSession();
    void selectDevices();
    void startSession();
    // A step's answer was not success: drops the kept token, and asks once more when only the token was at fault.
    void handleFailure(const QString& step, uint response, const QVariantMap& results);
    // The portal's interface version into `version`, 0 while unknown.
    void readVersion();
    // Closes the portal's session, if there is one.
    void endSession();
    void setState(State state);
    // Whether a restore is under way, told to the threads that wait for it.
    void setRestoring(bool value);
    void setSession(const QDBusObjectPath& session);
    QDBusObjectPath session() const;
    void watchClosed(bool watch);
    QString storedToken() const;

    QDBusConnection bus;
    SettingsStore& settings;
    State currentState = State::idle;
    uint version = 0;
    bool sentToken = false;
    bool restoring = false;
    bool askedAfterRefusedToken = false;
    QPointer<PortalRequest> pending;
    mutable QMutex sessionMutex;
    QDBusObjectPath sessionHandle;
    bool sessionRunning = false;
    bool restoreUnderway = false;
    QDeadlineTimer restoreDeadline;
    mutable QWaitCondition restoreEnded;
};
