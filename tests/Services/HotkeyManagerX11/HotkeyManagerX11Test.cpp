// The shortcut on the real X server of the test desktop: keys are typed with XTest into a focused Qt window.
#include "Platform/AccessibilityTrust.h"
#include "Platform/Console.h"
#include "Platform/KeyboardHooks.h"
#include "Platform/SettingsStore.h"
#include "Platform/x11/X11Display.h"
#include "Platform/x11/X11KeyTable.h"
#include "Platform/xdg/FreedesktopNotifier.h"
#include "Services/HotkeyManager.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {
constexpr uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000, kFn = 0x800000;
} // namespace

// The desktop's notification service, played on the test's private session bus; it records what it is shown.
class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList bodies;
    QStringList appNames;
public slots:
    uint Notify(const QString& appName, uint, const QString&, const QString&, const QString& body, const QStringList&,
                const QVariantMap&, int) {
        appNames << appName;
        bodies << body;
        return uint(bodies.size());
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
};

class HotkeyManagerX11Test : public QObject {
    Q_OBJECT

    X11Display keyboard; // the test's own client: types through XTest and plays "another application"
    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<HotkeyManager> manager;
    std::unique_ptr<QLineEdit> window;
    int downs = 0;
    int ups = 0;
    bool onMainThread = true;
    QStringList lines;

    unsigned code(KeySym keysym) { return XKeysymToKeycode(keyboard, keysym); }
    void key(KeySym keysym, bool press) {
        XTestFakeKeyEvent(keyboard, code(keysym), press, CurrentTime);
        XSync(keyboard, False);
        // The grab connection and Qt's connection read their events on their own; give both a turn.
        QTest::qWait(15);
    }
    void chord(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) {
            key(k, true);
        }
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
            key(*it, false);
        }
    }
    // Types a plain letter and waits until the focused window shows it: every event sent before it has then
    // been delivered.
    void typeMarker(KeySym letter) {
        const QString before = window->text();
        chord({letter});
        QTRY_COMPARE(window->text(), before + QChar(char(letter)));
    }

private slots:
    void initTestCase() {
        QVERIFY2(keyboard.isOpen(), "needs the test desktop's DISPLAY");
        int a, b, c, d;
        QVERIFY(XTestQueryExtension(keyboard, &a, &b, &c, &d));
        Console::setObserver([this](const QString& line) { lines << line; });
    }
    void cleanupTestCase() { Console::setObserver(nullptr); }

    void init() {
        store = std::make_unique<SettingsStore>(dir.filePath("settings.json"));
        store->remove("hotkeyKeyCode");
        store->remove("hotkeyModifiers");
        manager = std::make_unique<HotkeyManager>(KeyboardHooks::createDefault(), AccessibilityTrust::createDefault(),
                                                  *store);
        manager->onKeyDown = [this] {
            ++downs;
            onMainThread = onMainThread && QThread::currentThread() == qApp->thread();
        };
        manager->onKeyUp = [this] { ++ups; };
        downs = ups = 0;
        onMainThread = true;
        lines.clear();
        window = std::make_unique<QLineEdit>();
        window->setWindowTitle("focused test client");
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        window->setFocus();
    }
    void cleanup() {
        manager->stop();
        manager.reset();
        window.reset();
    }

    void defaultShortcutFiresOnceAndNeverReachesTheWindow() {
        manager->start();
        QVERIFY(manager->eventTap);
        typeMarker(XK_a);

        key(XK_Control_L, true);
        key(XK_Shift_L, true);
        key(XK_space, true);
        QTRY_COMPARE(downs, 1);
        // Held past the server's auto-repeat delay (660 ms), so its repeats arrive at the grab.
        QTest::qWait(1000);
        key(XK_space, false);
        key(XK_Shift_L, false);
        key(XK_Control_L, false);

        typeMarker(XK_b);
        QCOMPARE(downs, 1);
        QCOMPARE(ups, 1);
        QVERIFY(onMainThread);
        QCOMPARE(window->text(), QString("ab"));
    }

    void matchingRules_data() {
        QTest::addColumn<int>("shortcutKey");
        QTest::addColumn<qulonglong>("shortcutModifiers");
        QTest::addColumn<QList<qulonglong>>("keys"); // keysyms pressed in order, released in reverse
        QTest::addColumn<bool>("lockOn");
        QTest::addColumn<int>("expectedDowns");
        const auto keys = [](std::initializer_list<KeySym> list) {
            QList<qulonglong> out;
            for (KeySym k : list) {
                out << qulonglong(k);
            }
            return out;
        };
        QTest::newRow("extra command does not fire")
            << 49 << qulonglong(kControl | kShift) << keys({XK_Control_L, XK_Shift_L, XK_Super_L, XK_space}) << false
            << 0;
        QTest::newRow("caps lock on still fires")
            << 49 << qulonglong(kControl | kShift) << keys({XK_Control_L, XK_Shift_L, XK_space}) << true << 1;
        QTest::newRow("missing shift does not fire")
            << 49 << qulonglong(kControl | kShift) << keys({XK_Control_L, XK_space}) << false << 0;
        QTest::newRow("option is alt") << 0 << qulonglong(kOption) << keys({XK_Alt_L, XK_a}) << false << 1;
        QTest::newRow("F5 without modifiers, bare") << 96 << qulonglong(0) << keys({XK_F5}) << false << 1;
        // Not control + alt: the keymap turns Ctrl+Alt+F5 into a switch to console 5.
        QTest::newRow("F5 without modifiers, with control, shift and super")
            << 96 << qulonglong(0) << keys({XK_Control_L, XK_Shift_L, XK_Super_L, XK_F5}) << false << 1;
        QTest::newRow("F5 without modifiers, caps lock on") << 96 << qulonglong(0) << keys({XK_F5}) << true << 1;
    }
    void matchingRules() {
        QFETCH(int, shortcutKey);
        QFETCH(qulonglong, shortcutModifiers);
        QFETCH(QList<qulonglong>, keys);
        QFETCH(bool, lockOn);
        QFETCH(int, expectedDowns);
        manager->setHotkey(uint16_t(shortcutKey), shortcutModifiers);
        manager->start();
        if (lockOn) {
            chord({XK_Caps_Lock});
        }
        for (qulonglong k : keys) {
            key(KeySym(k), true);
        }
        for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
            key(KeySym(*it), false);
        }
        if (lockOn) {
            chord({XK_Caps_Lock});
        }
        window->clear();
        typeMarker(XK_z);
        QCOMPARE(downs, expectedDowns);
    }

    void releasingControlWhileSpaceIsHeldEndsThePress() {
        manager->start();
        key(XK_Control_L, true);
        key(XK_Shift_L, true);
        key(XK_space, true);
        QTRY_COMPARE(downs, 1);
        key(XK_Control_L, false);
        QTRY_COMPARE(ups, 1);
        QVERIFY(!manager->isKeyDown);
        key(XK_space, false);
        key(XK_Shift_L, false);
        typeMarker(XK_c);
        QCOMPARE(ups, 1);
        QCOMPARE(downs, 1);
    }

    void setHotkeyMovesTheGrabWithoutARestart() {
        manager->start();
        EventTap* tap = manager->eventTap.get();
        manager->setHotkey(96, 0);
        QCOMPARE(manager->eventTap.get(), tap);
        lines.clear();
        chord({XK_Control_L, XK_Shift_L, XK_space});
        window->clear();
        typeMarker(XK_d);
        QCOMPARE(downs, 0);
        chord({XK_F5});
        QTRY_COMPARE(downs, 1);
        QVERIFY(!lines.contains("[HotkeyManager] Stopped monitoring"));
        QCOMPARE(store->value("hotkeyKeyCode"), QVariant(qint64(96)));
        QCOMPARE(store->value("hotkeyModifiers"), QVariant(quint64(0)));
    }

    void shortcutHeldByAnotherClientIsRetriedByALaterStart() {
        const Window root = DefaultRootWindow(keyboard.get());
        const unsigned space = code(XK_space);
        QCOMPARE(keyboard.checked([&] {
            XGrabKey(keyboard, int(space), ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
        }),
                 int(Success));
        manager->start();
        QVERIFY(!manager->eventTap);
        QVERIFY(lines.contains("[HotkeyManager] Failed to create event tap"));

        keyboard.checked([&] { XUngrabKey(keyboard, int(space), ControlMask | ShiftMask, root); });
        manager->start();
        QVERIFY(manager->eventTap);
        chord({XK_Control_L, XK_Shift_L, XK_space});
        QTRY_COMPARE(downs, 1);
    }

    // The chord belongs to another client: the user is told once, presses do nothing, and once the other client is
    // gone the shortcut works without a restart. The same for a shortcut changed to a taken one.
    void takenShortcutIsReportedOnceAndRetried() {
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        QVERIFY2(bus.waitForStarted(5000), "needs dbus-daemon");
        QTRY_VERIFY(bus.canReadLine());
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QDBusConnection serverBus = QDBusConnection::connectToBus(address, QStringLiteral("notification-server"));
        QVERIFY(serverBus.isConnected());
        NotificationServer server;
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots));
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
        manager = std::make_unique<HotkeyManager>(
            KeyboardHooks::createDefault(), AccessibilityTrust::createDefault(), *store,
            std::make_unique<FreedesktopNotifier>(QDBusConnection::connectToBus(address, QStringLiteral("app"))));
        manager->onKeyDown = [this] { ++downs; };

        const auto grabbedBy = [this](X11Display& other, KeySym keysym, unsigned mask) {
            return other.checked([&] {
                XGrabKey(other, int(code(keysym)), mask, DefaultRootWindow(other.get()), False, GrabModeAsync,
                         GrabModeAsync);
            });
        };
        const QString inUse = QStringLiteral("The shortcut %1 is in use by another application. Choose another one in "
                                             "Settings → Shortcuts.");
        auto other = std::make_unique<X11Display>();
        QCOMPARE(grabbedBy(*other, XK_space, ControlMask | ShiftMask), int(Success));
        manager->start();
        QVERIFY(!manager->eventTap);
        QTRY_COMPARE(server.bodies, QStringList{inUse.arg(manager->shortcutString())});
        QCOMPARE(server.appNames, QStringList{"Quillmic"});
        chord({XK_Control_L, XK_Shift_L, XK_space});
        typeMarker(XK_e);
        QCOMPARE(downs, 0);
        // A retry that finds the chord still taken says nothing more.
        QTest::qWait(int(std::chrono::milliseconds(HotkeyManager::grabRetryInterval).count()) + 500);
        QCOMPARE(server.bodies.size(), 1);
        QVERIFY(!manager->eventTap);

        other.reset(); // the other client exits, and its grab with it
        QTRY_VERIFY_WITH_TIMEOUT(manager->eventTap != nullptr, 7000);
        chord({XK_Control_L, XK_Shift_L, XK_space});
        QTRY_COMPARE(downs, 1);

        // Moving an installed tap to a taken chord: reported for that chord, caught once it is free.
        other = std::make_unique<X11Display>();
        QCOMPARE(grabbedBy(*other, XK_F5, 0), int(Success));
        manager->setHotkey(96, 0);
        QTRY_COMPARE(server.bodies.size(), 2);
        QCOMPARE(server.bodies.last(), inUse.arg(manager->shortcutString()));
        lines.clear();
        other.reset();
        QTRY_VERIFY_WITH_TIMEOUT(
            lines.contains("[HotkeyManager] The shortcut is free again: " + manager->shortcutString()), 7000);
        chord({XK_F5});
        QTRY_COMPARE(downs, 2);
        QCOMPARE(server.bodies.size(), 2);

        manager->stop();
        bus.terminate();
        bus.waitForFinished(5000);
    }

    void keyNamesComeFromTheServerLayout() {
        manager->setHotkey(0, kCommand);
        QCOMPARE(manager->shortcutString(), QString("⌘A"));
        manager->setHotkey(50, 0);
        QCOMPARE(manager->shortcutString(), QString("`"));
        manager->setHotkey(51, 0);
        QCOMPARE(manager->shortcutString(), QString("Key51")); // Backspace types no printable character
    }

    // Fn rarely reaches X11; where the keymap gives a key the Fn keysym, it works as the Globe/Fn shortcut.
    void fnKeyFromTheKeymapFiresOnceThroughTapAndMonitor() {
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(keyboard, &minCode, &maxCode);
        int spare = 0;
        for (int c = maxCode; c >= minCode && !spare; --c) {
            if (XkbKeycodeToKeysym(keyboard, KeyCode(c), 0, 0) == NoSymbol) {
                spare = c;
            }
        }
        QVERIFY(spare);
        KeySym fn = X11KeyTable::kKeysymFn;
        XChangeKeyboardMapping(keyboard, spare, 1, &fn, 1);
        XSync(keyboard, False);
        QTest::qWait(100); // clients pick up the new keymap asynchronously

        manager->setHotkey(63, kFn);
        manager->start();
        QVERIFY(manager->fnKeyMonitor);
        XTestFakeKeyEvent(keyboard, unsigned(spare), True, CurrentTime);
        XSync(keyboard, False);
        QTRY_COMPARE(downs, 1);
        QTRY_VERIFY(manager->fnKeyWasPressed); // the monitor saw the same press and did not report it again
        XTestFakeKeyEvent(keyboard, unsigned(spare), False, CurrentTime);
        XSync(keyboard, False);
        QTRY_COMPARE(ups, 1);
        QTRY_VERIFY(!manager->fnKeyWasPressed);
        QTest::qWait(50);
        QCOMPARE(downs, 1);
        QCOMPARE(ups, 1);

        KeySym none = NoSymbol;
        XChangeKeyboardMapping(keyboard, spare, 1, &none, 1);
        XSync(keyboard, False);
    }

    void flagsMonitorSeesModifiersDuringAnotherGrab() {
        auto hooks = KeyboardHooks::createDefault();
        QList<qulonglong> seen;
        auto monitor = hooks->addFlagsMonitor([&](uint64_t flags) { seen << flags; });
        QVERIFY(monitor);
        manager->start(); // holds the keyboard while Space is down
        key(XK_Control_L, true);
        key(XK_Shift_L, true);
        key(XK_space, true);
        key(XK_Shift_L, false);
        key(XK_space, false);
        key(XK_Control_L, false);
        QTRY_COMPARE(seen, (QList<qulonglong>{kControl, kControl | kShift, kControl, 0}));
    }
};

QTEST_MAIN(HotkeyManagerX11Test)
#include "HotkeyManagerX11Test.moc"
