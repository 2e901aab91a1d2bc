// Typing through the desktop portal's RemoteDesktop interface, against a double that speaks its documented
// protocol on a private session bus: methods answer with a Request object's path and the outcome comes later as
// its Response signal, the session is an object the portal names and may close, Start stands for the user's
// dialog unless SelectDevices brought a restore token it accepts, and every NotifyKeyboardKeysym is recorded.

#include "Platform/portal/RemoteDesktopPortal.h"
#include "PortalDoubleBase.h"
#include "PortalDoubleHost.h"

#include "Platform/SettingsStore.h"
#include "Platform/fake/FakeDesktopLauncher.h"
#include "Platform/fake/FakeFrontmostApplication.h"
#include "Platform/fake/FakeKeyEventPoster.h"
#include "Platform/fake/FakeMicrophoneAccess.h"
#include "Platform/fake/FakePasteboard.h"
#include "Platform/portal/PortalKeyEventPoster.h"
#include "Platform/wayland/DeferredKeyEventPoster.h"
#include "Platform/wayland/WaylandAccessibilityTrust.h"
#include "Platform/wayland/WaylandTypingChoice.h"
#include "Services/PermissionsService.h"
#include "Services/TextInjectionService.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMutex>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

#include <xkbcommon/xkbcommon-keysyms.h>

namespace {

struct KeyNotice {
    int keysym = 0;
    uint state = 0;
    bool operator==(const KeyNotice&) const = default;
};
using KeyNotices = QList<KeyNotice>;

// Each keysym pressed and released, in order.
KeyNotices tapped(std::initializer_list<int> keysyms) {
    KeyNotices notices;
    for (const int keysym : keysyms) {
        notices << KeyNotice{keysym, 1} << KeyNotice{keysym, 0};
    }
    return notices;
}

// What QCOMPARE prints for a notice that differs, found by argument-dependent lookup.
[[maybe_unused]] char* toString(const KeyNotice& notice) {
    return qstrdup(
        QStringLiteral("%1%2").arg(QChar(notice.state ? u'+' : u'-')).arg(notice.keysym, 0, 16).toUtf8().constData());
}

} // namespace

Q_DECLARE_METATYPE(KeyNotices)
Q_DECLARE_METATYPE(WaylandTypingChoice::Typing)

// A session object of the portal: Close ends it, as the user's "stop sharing" does with a Closed signal.
class PortalSessionDouble : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Session")
public:
    using QObject::QObject;
    bool closed = false;
public Q_SLOTS:
    void Close() { closed = true; }
};

// The portal's RemoteDesktop side, on a connection and thread of its own.
class RemoteDesktopDouble : public PortalDoubleBase {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.RemoteDesktop")
    Q_PROPERTY(uint version READ version)
    Q_PROPERTY(uint AvailableDeviceTypes READ availableDeviceTypes)

public:
    using PortalDoubleBase::PortalDoubleBase;
    uint version() const {
        // A portal slow to start: its thread is busy, and the answer comes late.
        QThread::msleep(propertyDelayMs);
        return portalVersion;
    }
    uint availableDeviceTypes() const { return deviceTypes; }

    // Set by the test while no call is in flight.
    uint portalVersion = 2;
    uint deviceTypes = 3;
    uint dialogAnswer = 0;
    std::atomic<int> propertyDelayMs = 0;
    // How late SelectDevices and Start answer; never when negative.
    int answerDelayMs = 0;
    // The one restore token the portal accepts; others are refused.
    QString validToken;

    // Read by the test once the calls are answered.
    int dialogs = 0;
    QList<QVariantMap> selectOptions;
    QString startedSession;

    KeyNotices notices() {
        QMutexLocker lock(&mutex);
        return keys;
    }
    void clearNotices() {
        QMutexLocker lock(&mutex);
        keys.clear();
    }

    void closeSession(const QString& path) {
        QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Session"),
                                                         QStringLiteral("Closed"));
        signal << QVariantMap();
        bus.send(signal);
    }

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap& options) {
        const QString session = sessionPath(options);
        bus.registerObject(session, new PortalSessionDouble(this), QDBusConnection::ExportAllSlots);
        return respond(options, 0, {{QStringLiteral("session_handle"), QVariant::fromValue(QDBusObjectPath(session))}});
    }

    QDBusObjectPath SelectDevices(const QDBusObjectPath& session, const QVariantMap& options) {
        selectOptions << options;
        restoring.remove(session.path());
        if (options.contains(QStringLiteral("restore_token"))) {
            if (options.value(QStringLiteral("restore_token")).toString() != validToken) {
                return respond(options, 2, {}, answerDelayMs);
            }
            restoring.insert(session.path());
            validToken.clear(); // single use
        }
        return respond(options, 0, {}, answerDelayMs);
    }

    QDBusObjectPath Start(const QDBusObjectPath& session, const QString& parentWindow, const QVariantMap& options) {
        (void)parentWindow;
        uint answer = 0;
        if (!restoring.contains(session.path())) {
            ++dialogs;
            answer = dialogAnswer;
        }
        if (answer != 0) {
            return respond(options, answer, {}, answerDelayMs);
        }
        startedSession = session.path();
        validToken = QStringLiteral("token%1").arg(++tokens);
        return respond(options, 0,
                       {{QStringLiteral("devices"), deviceTypes & 1}, {QStringLiteral("restore_token"), validToken}},
                       answerDelayMs);
    }

    void NotifyKeyboardKeysym(const QDBusObjectPath& session, const QVariantMap& options, int keysym, uint state) {
        (void)options;
        if (session.path() != startedSession) {
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("no such session"));
            return;
        }
        QMutexLocker lock(&mutex);
        keys << KeyNotice{keysym, state};
    }

private:
    QDBusObjectPath respond(const QVariantMap& options, uint response, const QVariantMap& results, int delayMs = 0) {
        const QString path = requestPath(options);
        PortalDoubleBase::respond(path, response, results, delayMs);
        return QDBusObjectPath(path);
    }

    QSet<QString> restoring;
    int tokens = 0;
    QMutex mutex;
    KeyNotices keys;
};

class RemoteDesktopPortalTest : public QObject {
    Q_OBJECT

private:
    QDBusConnection bus() const { return QDBusConnection::sessionBus(); }

    // Waits until the portal leaves the starting state.
    static bool settled(RemoteDesktopPortal& portal) {
        return QTest::qWaitFor([&] { return portal.state() != RemoteDesktopPortal::State::starting; }, 5000);
    }

    // Waits for the choice's answer, counting in `ticks` how often the main thread's timers ran meanwhile.
    static WaylandTypingChoice::Typing answerOf(WaylandTypingChoice& choice, int* ticks = nullptr) {
        int turns = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++turns; });
        tick.start(20);
        QSignalSpy decided(&choice, &WaylandTypingChoice::decided);
        if (choice.typing() == WaylandTypingChoice::Typing::undecided) {
            decided.wait(10000);
        }
        if (ticks) {
            *ticks = turns;
        }
        return choice.typing();
    }

    // A running session, granted through the dialog.
    void startGranted(RemoteDesktopPortal& portal) {
        portal.start();
        QVERIFY(settled(portal));
        QCOMPARE(portal.state(), RemoteDesktopPortal::State::running);
        double_->clearNotices();
    }

private Q_SLOTS:
    void initTestCase() {
        if (!bus().isConnected()) {
            QSKIP("needs a private session bus: run under dbus-run-session");
        }
        // No portal on the bus: the bus says so at once.
        WaylandTypingChoice noPortal(false, bus());
        QCOMPARE(answerOf(noPortal), WaylandTypingChoice::Typing::none);
        QVERIFY(host.start(QStringLiteral("remote-desktop-portal")));
        double_ = host.portal;
    }

    void init() {
        QVERIFY(dir.isValid());
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.json")));
        settings->remove(RemoteDesktopPortal::restoreTokenKey);
        double_->dialogAnswer = 0;
        double_->answerDelayMs = 0;
        double_->propertyDelayMs = 0;
        double_->validToken.clear();
        double_->selectOptions.clear();
        double_->dialogs = 0;
    }

    void offeredWithAKeyboardOnly_data() {
        QTest::addColumn<uint>("version");
        QTest::addColumn<uint>("deviceTypes");
        QTest::addColumn<bool>("offered");
        QTest::newRow("keyboard and pointer") << 2u << 3u << true;
        QTest::newRow("version 1, keyboard") << 1u << 1u << true;
        QTest::newRow("pointer only") << 2u << 2u << false;
        QTest::newRow("no version") << 0u << 1u << false;
    }
    void offeredWithAKeyboardOnly() {
        QFETCH(uint, version);
        QFETCH(uint, deviceTypes);
        QFETCH(bool, offered);
        QCOMPARE(RemoteDesktopPortal::offersKeyboard(version, deviceTypes), offered);
    }

    void typingIsChosenWithoutWaitingForThePortal_data() {
        QTest::addColumn<bool>("virtualKeyboard");
        QTest::addColumn<uint>("deviceTypes");
        QTest::addColumn<int>("propertyDelayMs");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<WaylandTypingChoice::Typing>("typing");
        using Typing = WaylandTypingChoice::Typing;
        const int timeout = WaylandTypingChoice::kPortalAnswerTimeoutMs;
        QTest::newRow("virtual keyboard: no question") << true << 3u << 0 << timeout << Typing::virtualKeyboard;
        QTest::newRow("portal answers late: yes") << false << 3u << 500 << timeout << Typing::portal;
        QTest::newRow("portal answers: no keyboard") << false << 2u << 0 << timeout << Typing::none;
        QTest::newRow("portal never answers in time") << false << 3u << 1500 << 300 << Typing::none;
    }
    void typingIsChosenWithoutWaitingForThePortal() {
        QFETCH(bool, virtualKeyboard);
        QFETCH(uint, deviceTypes);
        QFETCH(int, propertyDelayMs);
        QFETCH(int, timeoutMs);
        QFETCH(WaylandTypingChoice::Typing, typing);
        double_->deviceTypes = deviceTypes;
        double_->propertyDelayMs = propertyDelayMs;
        WaylandTypingChoice choice(virtualKeyboard, bus(), timeoutMs);
        // Open while the portal thinks, and settled without the main thread waiting for it.
        QCOMPARE(choice.typing() == WaylandTypingChoice::Typing::undecided, !virtualKeyboard);
        int ticks = 0;
        QCOMPARE(answerOf(choice, &ticks), typing);
        if (propertyDelayMs > 0) {
            QVERIFY(ticks > 0);
        }
        double_->deviceTypes = 3;
        double_->propertyDelayMs = 0;
        // The late answer the portal still sends is dropped; let it come before the next case.
        QTest::qWait(propertyDelayMs > timeoutMs ? propertyDelayMs : 0);
    }

    void trustAndPosterMadeBeforeTheChoiceFollowIt_data() {
        QTest::addColumn<uint>("deviceTypes");
        QTest::addColumn<bool>("throughPortal");
        QTest::newRow("portal chosen") << 3u << true;
        QTest::newRow("portal without a keyboard") << 2u << false;
    }
    void trustAndPosterMadeBeforeTheChoiceFollowIt() {
        QFETCH(uint, deviceTypes);
        QFETCH(bool, throughPortal);
        RemoteDesktopPortal portal(bus(), *settings);
        startGranted(portal);
        double_->deviceTypes = deviceTypes;
        double_->propertyDelayMs = 500;
        WaylandTypingChoice choice(false, bus());
        WaylandAccessibilityTrust trust(portal, choice);
        // The other poster, handed over only if it is the one chosen.
        auto otherPoster = std::make_unique<FakeKeyEventPoster>();
        FakeKeyEventPoster* other = otherPoster.get();
        TextInjectionService service(
            std::make_unique<DeferredKeyEventPoster>(
                choice, portal, [&otherPoster] { return std::unique_ptr<KeyEventPoster>(std::move(otherPoster)); }),
            std::make_unique<FakePasteboard>());
        QCOMPARE(choice.typing(), WaylandTypingChoice::Typing::undecided);
        // Not trusted while open, and Grant does not open the portal's dialog yet.
        QVERIFY(!trust.isProcessTrusted());
        QVERIFY(!trust.missingReason().isEmpty());
        QVERIFY(!trust.requestGrant());

        // The insertion is made before the answer and waits for it on the worker.
        QCoro::waitFor(service.injectUnicode(QStringLiteral("ok")));
        QVERIFY(choice.typing() != WaylandTypingChoice::Typing::undecided);
        QCOMPARE(double_->notices(), throughPortal ? tapped({'o', 'k'}) : KeyNotices{});
        QCOMPARE(other->postedEvents().isEmpty(), throughPortal);
        // The grant that counts is the one of the way chosen.
        QCOMPARE(trust.isProcessTrusted(), throughPortal);
        double_->deviceTypes = 3;
        double_->propertyDelayMs = 0;
    }

    void grantButtonAsksOnceAndTheTokenRestoresTheNextRun() {
        RemoteDesktopPortal portal(bus(), *settings);
        auto* trust = new WaylandAccessibilityTrust(portal);
        int explanations = 0;
        PermissionsService permissions(std::unique_ptr<AccessibilityTrust>(trust),
                                       std::make_unique<FakeMicrophoneAccess>(),
                                       std::make_unique<FakeDesktopLauncher>());
        permissions.setExplanationPresenter([&](PermissionsService::Grant, const QString&) { ++explanations; });
        // Polling asks nothing of the user.
        QVERIFY(!trust->isProcessTrusted());
        QCOMPARE(portal.state(), RemoteDesktopPortal::State::idle);

        permissions.openAccessibilitySettings();
        QVERIFY(settled(portal));
        QCOMPARE(portal.state(), RemoteDesktopPortal::State::running);
        QVERIFY(trust->isProcessTrusted());
        QCOMPARE(explanations, 0);
        QCOMPARE(double_->dialogs, 1);
        QCOMPARE(double_->selectOptions.size(), 1);
        const QVariantMap first = double_->selectOptions.first();
        QCOMPARE(first.value(QStringLiteral("types")).toUInt(), 1u);
        QCOMPARE(first.value(QStringLiteral("persist_mode")).toUInt(), 2u);
        QVERIFY(!first.contains(QStringLiteral("restore_token")));
        const QString kept = settings->stringValue(RemoteDesktopPortal::restoreTokenKey);
        QCOMPARE(kept, double_->validToken);

        // The next run: trusted at once while the kept grant is restored, with no dialog.
        RemoteDesktopPortal nextRun(bus(), *settings);
        WaylandAccessibilityTrust nextTrust(nextRun);
        QVERIFY(nextTrust.isProcessTrusted());
        QVERIFY(settled(nextRun));
        QCOMPARE(nextRun.state(), RemoteDesktopPortal::State::running);
        QCOMPARE(double_->dialogs, 1);
        QCOMPARE(double_->selectOptions.last().value(QStringLiteral("restore_token")).toString(), kept);
        // Single-use: the new one replaces it.
        QVERIFY(settings->stringValue(RemoteDesktopPortal::restoreTokenKey) != kept);
        QCOMPARE(settings->stringValue(RemoteDesktopPortal::restoreTokenKey), double_->validToken);
    }

    void refusedTokenAsksAgain() {
        settings->setValue(RemoteDesktopPortal::restoreTokenKey, QStringLiteral("stale"));
        RemoteDesktopPortal portal(bus(), *settings);
        WaylandAccessibilityTrust trust(portal);
        QVERIFY(trust.isProcessTrusted());
        QVERIFY(settled(portal));
        QCOMPARE(portal.state(), RemoteDesktopPortal::State::running);
        QCOMPARE(double_->selectOptions.size(), 2);
        QCOMPARE(double_->selectOptions.first().value(QStringLiteral("restore_token")).toString(),
                 QStringLiteral("stale"));
        QVERIFY(!double_->selectOptions.last().contains(QStringLiteral("restore_token")));
        QCOMPARE(double_->dialogs, 1);
        QCOMPARE(settings->stringValue(RemoteDesktopPortal::restoreTokenKey), double_->validToken);
    }

    void deniedDialogAndClosedSessionLeaveTheGrantMissing() {
        RemoteDesktopPortal portal(bus(), *settings);
        PermissionsService::setSessionTrust(std::make_unique<WaylandAccessibilityTrust>(portal));
        double_->dialogAnswer = 1; // the user cancelled
        QVERIFY(!PermissionsService::isAccessibilityTrusted(true));
        QVERIFY(settled(portal));
        QCOMPARE(portal.state(), RemoteDesktopPortal::State::stopped);
        QCOMPARE(double_->dialogs, 1);
        QVERIFY(!PermissionsService::isAccessibilityTrusted(false));
        QVERIFY(!settings->contains(RemoteDesktopPortal::restoreTokenKey));
        // Polling does not ask again; only Grant does.
        QCOMPARE(double_->dialogs, 1);

        double_->dialogAnswer = 0;
        QVERIFY(!PermissionsService::isAccessibilityTrusted(true));
        QVERIFY(settled(portal));
        QVERIFY(PermissionsService::isAccessibilityTrusted(false));
        QCOMPARE(double_->dialogs, 2);

        // The user stops the remote control in the desktop.
        QSignalSpy changes(&portal, &RemoteDesktopPortal::stateChanged);
        double_->closeSession(double_->startedSession);
        QVERIFY(changes.wait(5000));
        QCOMPARE(portal.state(), RemoteDesktopPortal::State::stopped);
        QVERIFY(!PermissionsService::isAccessibilityTrusted(false));
        QVERIFY(!settings->contains(RemoteDesktopPortal::restoreTokenKey));
        QVERIFY(!portal.notifyKeysym(XKB_KEY_a, true));
        PortalKeyEventPoster poster(portal);
        QVERIFY(!poster.createKeyEvent(0, true));
        PermissionsService::setSessionTrust(nullptr);
    }

    void versionOnePortalNeitherKeepsNorRestores() {
        double_->portalVersion = 1;
        settings->setValue(RemoteDesktopPortal::restoreTokenKey, QStringLiteral("left by a newer portal"));
        RemoteDesktopPortal portal(bus(), *settings);
        WaylandAccessibilityTrust trust(portal);
        // Restoring would mean the dialog: polling must not bring it up.
        QVERIFY(!trust.isProcessTrusted());
        QCOMPARE(portal.state(), RemoteDesktopPortal::State::idle);
        QVERIFY(trust.requestGrant());
        QVERIFY(settled(portal));
        double_->portalVersion = 2;
        QCOMPARE(portal.state(), RemoteDesktopPortal::State::running);
        QCOMPARE(double_->dialogs, 1);
        QCOMPARE(double_->selectOptions.size(), 1);
        QVERIFY(!double_->selectOptions.first().contains(QStringLiteral("persist_mode")));
        QVERIFY(!double_->selectOptions.first().contains(QStringLiteral("restore_token")));
    }

    void textArrivesAsKeysymsInOrder() {
        RemoteDesktopPortal portal(bus(), *settings);
        startGranted(portal);
        TextInjectionService service(std::make_unique<PortalKeyEventPoster>(portal),
                                     std::make_unique<FakePasteboard>());

        // Latin-1 as itself, CJK and emoji as Unicode keysyms, beyond the 20 characters of one event pair.
        QCoro::waitFor(service.injectUnicode(QStringLiteral("Olá, café 日本 😀 naïve!")));
        QCOMPARE(double_->notices(), tapped({'O',       'l', 0xe1,      ',', ' ', 'c', 'a',  'f', 0xe9, ' ', 0x10065e5,
                                             0x100672c, ' ', 0x101f600, ' ', 'n', 'a', 0xef, 'v', 'e',  '!'}));

        // Keypresses: the US keys, with Shift held for the shifted ones.
        double_->clearNotices();
        QCoro::waitFor(service.injectText(QStringLiteral("Hi!"), true));
        const KeyNotices shift = {{XKB_KEY_Shift_L, 1}};
        const KeyNotices unshift = {{XKB_KEY_Shift_L, 0}};
        const KeyNotices expected = shift + KeyNotices{{'h', 1}, {'h', 0}} + unshift + tapped({'i'}) + shift +
                                    KeyNotices{{'1', 1}, {'1', 0}} + unshift;
        QCOMPARE(double_->notices(), expected);
    }

    void insertionDuringARestoreWaitsForItsEnd_data() {
        QTest::addColumn<QString>("keptToken");
        QTest::addColumn<int>("answerDelayMs");
        QTest::addColumn<bool>("typed");
        QTest::newRow("restored late: typed") << QStringLiteral("kept") << 1000 << true;
        // Refused, the portal asks in its dialog (cancelled here): the restore is over and the text is not made.
        QTest::newRow("refused late: not typed") << QStringLiteral("stale") << 1000 << false;
        // Given up RemoteDesktopPortal::kRestoreWait after the restore began.
        QTest::newRow("never answered: not typed") << QStringLiteral("kept") << -1 << false;
    }
    void insertionDuringARestoreWaitsForItsEnd() {
        QFETCH(QString, keptToken);
        QFETCH(int, answerDelayMs);
        QFETCH(bool, typed);
        double_->validToken = QStringLiteral("kept");
        double_->answerDelayMs = answerDelayMs;
        double_->dialogAnswer = 1;
        double_->clearNotices();
        settings->setValue(RemoteDesktopPortal::restoreTokenKey, keptToken);
        RemoteDesktopPortal portal(bus(), *settings);
        QVERIFY(portal.restore());
        TextInjectionService service(std::make_unique<PortalKeyEventPoster>(portal),
                                     std::make_unique<FakePasteboard>());
        // The UI thread keeps turning while the insertion waits on its worker.
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { ++ticks; });
        tick.start(20);
        const bool restoringAtInsertion = portal.isRestoring();
        QCoro::waitFor(service.injectUnicode(QStringLiteral("late")));
        QVERIFY(restoringAtInsertion);
        QCOMPARE(double_->notices(), typed ? tapped({'l', 'a', 't', 'e'}) : KeyNotices{});
        QCOMPARE(portal.state() == RemoteDesktopPortal::State::running, typed);
        QVERIFY(ticks > 0);
        double_->answerDelayMs = 0;
    }

    void pastePostsTheChordForTheFrontWindow_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<KeyNotices>("chord");
        QTest::newRow("application: Ctrl+V")
            << false << KeyNotices{{XKB_KEY_Control_L, 1}, {'v', 1}, {'v', 0}, {XKB_KEY_Control_L, 0}};
        QTest::newRow("terminal: Ctrl+Shift+V")
            << true << KeyNotices{{XKB_KEY_Shift_L, 1},   {XKB_KEY_Control_L, 1}, {'v', 1}, {'v', 0},
                                  {XKB_KEY_Control_L, 0}, {XKB_KEY_Shift_L, 0}};
    }
    void pastePostsTheChordForTheFrontWindow() {
        QFETCH(bool, terminal);
        QFETCH(KeyNotices, chord);
        RemoteDesktopPortal portal(bus(), *settings);
        startGranted(portal);
        auto* pasteboard = new FakePasteboard;
        TextInjectionService service(std::make_unique<PortalKeyEventPoster>(portal),
                                     std::unique_ptr<Pasteboard>(pasteboard),
                                     std::make_unique<FakeFrontmostApplication>(
                                         RunningApplication{QStringLiteral("org.example.App"), terminal}));
        QCoro::waitFor(service.injectText(QStringLiteral("Grüße 🙂"), false));
        QCOMPARE(pasteboard->writes, QStringList{QStringLiteral("Grüße 🙂")});
        QCOMPARE(double_->notices(), chord);
    }

private:
    PortalDoubleHost<RemoteDesktopDouble> host;
    RemoteDesktopDouble* double_ = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
};

QTEST_GUILESS_MAIN(RemoteDesktopPortalTest)
#include "RemoteDesktopPortalTest.moc"
