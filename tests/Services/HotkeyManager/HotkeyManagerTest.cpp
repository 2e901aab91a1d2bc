#include "Services/HotkeyManager.h"
#include "Platform/Console.h"
#include "Platform/SettingsStore.h"
#include "Platform/fake/FakeAccessibilityTrust.h"
#include "Platform/fake/FakeDesktopNotifier.h"
#include "Platform/fake/FakeKeyboardHooks.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using Type = TapEvent::Type;
using Call = HotkeyDecision::Call;

Q_DECLARE_METATYPE(TapEvent::Type)
Q_DECLARE_METATYPE(HotkeyDecision::Call)

namespace {
constexpr uint64_t kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000, kFn = 0x800000,
                   kCapsLock = 0x10000;
constexpr uint64_t kCtrlShift = kControl | kShift;
} // namespace

class HotkeyManagerTest : public QObject {
    Q_OBJECT

    // A manager on fakes with a store of its own; the test keeps pointers to the fakes it owns.
    struct Rig {
        QTemporaryDir dir;
        std::unique_ptr<SettingsStore> store;
        FakeKeyboardHooks* hooks = nullptr;
        FakeAccessibilityTrust* trust = nullptr;
        std::unique_ptr<HotkeyManager> manager;
        int downs = 0;
        int ups = 0;
        bool onMainThread = true;
        QStringList lines;

        Rig() {
            store = std::make_unique<SettingsStore>(dir.filePath("settings.json"));
            auto fakeHooks = std::make_unique<FakeKeyboardHooks>();
            auto fakeTrust = std::make_unique<FakeAccessibilityTrust>(true);
            hooks = fakeHooks.get();
            trust = fakeTrust.get();
            manager = std::make_unique<HotkeyManager>(std::move(fakeHooks), std::move(fakeTrust), *store);
            manager->onKeyDown = [this] {
                ++downs;
                onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
            };
            manager->onKeyUp = [this] { ++ups; };
            Console::setObserver([this](const QString& line) { lines << line; });
        }
        ~Rig() { Console::setObserver(nullptr); }
        bool send(Type type, uint16_t key, uint64_t flags) { return hooks->send(type, key, flags); }
        void settle() { QCoreApplication::processEvents(); }
    };

private slots:
    void decisionTable_data() {
        QTest::addColumn<Type>("type");
        QTest::addColumn<int>("eventKey");
        QTest::addColumn<qulonglong>("flags");
        QTest::addColumn<int>("shortcutKey");
        QTest::addColumn<qulonglong>("shortcutModifiers");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("swallow");
        QTest::addColumn<bool>("heldAfter");
        QTest::addColumn<Call>("call");

        // Plain shortcut ⌃⇧Space.
        QTest::newRow("other key passes") << Type::KeyDown << 0 << qulonglong(kCtrlShift) << 49
                                          << qulonglong(kCtrlShift) << false << false << false << Call::None;
        QTest::newRow("extra command passes") << Type::KeyDown << 49 << qulonglong(kCtrlShift | kCommand) << 49
                                              << qulonglong(kCtrlShift) << false << false << false << Call::None;
        QTest::newRow("press fires") << Type::KeyDown << 49 << qulonglong(kCtrlShift) << 49 << qulonglong(kCtrlShift)
                                     << false << true << true << Call::KeyDown;
        QTest::newRow("caps lock on still fires") << Type::KeyDown << 49 << qulonglong(kCtrlShift | kCapsLock) << 49
                                                  << qulonglong(kCtrlShift) << false << true << true << Call::KeyDown;
        QTest::newRow("auto-repeat swallowed silently") << Type::KeyDown << 49 << qulonglong(kCtrlShift) << 49
                                                        << qulonglong(kCtrlShift) << true << true << true << Call::None;
        QTest::newRow("release fires up") << Type::KeyUp << 49 << qulonglong(kCtrlShift) << 49 << qulonglong(kCtrlShift)
                                          << true << true << false << Call::KeyUp;
        QTest::newRow("release without press passes")
            << Type::KeyUp << 49 << qulonglong(0) << 49 << qulonglong(kCtrlShift) << false << false << false
            << Call::None;
        QTest::newRow("release of another key passes") << Type::KeyUp << 0 << qulonglong(kCtrlShift) << 49
                                                       << qulonglong(kCtrlShift) << true << false << true << Call::None;
        QTest::newRow("modifier broken while held") << Type::FlagsChanged << 59 << qulonglong(kShift) << 49
                                                    << qulonglong(kCtrlShift) << true << false << false << Call::KeyUp;
        QTest::newRow("modifier change still matching")
            << Type::FlagsChanged << 57 << qulonglong(kCtrlShift | kCapsLock) << 49 << qulonglong(kCtrlShift) << true
            << false << true << Call::None;
        QTest::newRow("modifier change while not held")
            << Type::FlagsChanged << 59 << qulonglong(0) << 49 << qulonglong(kCtrlShift) << false << false << false
            << Call::None;
        QTest::newRow("no-modifier shortcut with modifiers")
            << Type::KeyDown << 96 << qulonglong(kCommand | kOption) << 96 << qulonglong(0) << false << true << true
            << Call::KeyDown;
        // Globe/Fn mode: any flags change carrying or clearing Fn counts, whatever its key.
        QTest::newRow("fn down fires") << Type::FlagsChanged << 0 << qulonglong(kFn) << 63 << qulonglong(kFn) << false
                                       << true << true << Call::KeyDown;
        QTest::newRow("fn down with modifiers fires") << Type::FlagsChanged << 63 << qulonglong(kFn | kCommand) << 179
                                                      << qulonglong(0) << false << true << true << Call::KeyDown;
        QTest::newRow("fn held, matching change") << Type::FlagsChanged << 63 << qulonglong(kFn) << 63
                                                  << qulonglong(kFn) << true << false << true << Call::None;
        QTest::newRow("fn held, modifier breaks it")
            << Type::FlagsChanged << 56 << qulonglong(kFn | kShift) << 63 << qulonglong(kFn | kControl) << true << false
            << false << Call::KeyUp;
        QTest::newRow("fn released") << Type::FlagsChanged << 63 << qulonglong(0) << 63 << qulonglong(kFn) << true
                                     << true << false << Call::KeyUp;
        QTest::newRow("fn clear while not held") << Type::FlagsChanged << 56 << qulonglong(kShift) << 63
                                                 << qulonglong(kFn) << false << false << false << Call::None;
        QTest::newRow("key down in fn mode passes")
            << Type::KeyDown << 0 << qulonglong(kFn) << 63 << qulonglong(kFn) << false << false << false << Call::None;
    }
    void decisionTable() {
        QFETCH(Type, type);
        QFETCH(int, eventKey);
        QFETCH(qulonglong, flags);
        QFETCH(int, shortcutKey);
        QFETCH(qulonglong, shortcutModifiers);
        QFETCH(bool, held);
        const HotkeyDecision d = HotkeyManager::decideEvent(TapEvent{type, uint16_t(eventKey), flags},
                                                            uint16_t(shortcutKey), shortcutModifiers, held);
        QTEST(d.swallow, "swallow");
        QTEST(d.isKeyDown, "heldAfter");
        QTEST(d.call, "call");
    }

    void checkModifiers_data() {
        QTest::addColumn<qulonglong>("eventFlags");
        QTest::addColumn<qulonglong>("modifiers");
        QTest::addColumn<bool>("match");
        QTest::newRow("exact") << qulonglong(kCtrlShift) << qulonglong(kCtrlShift) << true;
        QTest::newRow("missing shift") << qulonglong(kControl) << qulonglong(kCtrlShift) << false;
        QTest::newRow("extra option") << qulonglong(kCtrlShift | kOption) << qulonglong(kCtrlShift) << false;
        QTest::newRow("caps lock, keypad and Fn ignored")
            << qulonglong(kCtrlShift | kCapsLock | 0x200000 | kFn) << qulonglong(kCtrlShift) << true;
        QTest::newRow("Fn in the shortcut is not compared")
            << qulonglong(kCommand) << qulonglong(kCommand | kFn) << true;
        QTest::newRow("no modifiers matches anything") << qulonglong(0x1E0000) << qulonglong(0) << true;
        QTest::newRow("Fn alone counts as no modifiers") << qulonglong(kShift) << qulonglong(kFn) << true;
    }
    void checkModifiers() {
        QFETCH(qulonglong, eventFlags);
        QFETCH(qulonglong, modifiers);
        QTEST(HotkeyManager::checkModifiers(eventFlags, modifiers), "match");
    }

    void fnMonitorTable_data() {
        QTest::addColumn<qulonglong>("flags");
        QTest::addColumn<bool>("wasPressed");
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("wasPressedAfter");
        QTest::addColumn<bool>("heldAfter");
        QTest::addColumn<Call>("call");
        QTest::newRow("fn alone goes down") << qulonglong(kFn) << false << false << true << true << Call::KeyDown;
        QTest::newRow("fn already reported by the tap")
            << qulonglong(kFn) << false << true << true << true << Call::None;
        QTest::newRow("fn with a modifier ignored")
            << qulonglong(kFn | kOption) << false << false << false << false << Call::None;
        QTest::newRow("second fn down ignored") << qulonglong(kFn) << true << true << true << true << Call::None;
        QTest::newRow("fn up") << qulonglong(0) << true << true << false << false << Call::KeyUp;
        QTest::newRow("fn up already reported") << qulonglong(0) << true << false << false << false << Call::None;
        QTest::newRow("release never seen down") << qulonglong(0) << false << true << false << true << Call::None;
    }
    void fnMonitorTable() {
        QFETCH(qulonglong, flags);
        QFETCH(bool, wasPressed);
        QFETCH(bool, held);
        const FnKeyDecision d = HotkeyManager::decideFnKeyEvent(flags, wasPressed, held);
        QTEST(d.fnKeyWasPressed, "wasPressedAfter");
        QTEST(d.isKeyDown, "heldAfter");
        QTEST(d.call, "call");
    }

    void pressHoldReleaseFiresOnceAndSwallows() {
        Rig rig;
        rig.manager->start();
        QVERIFY(rig.hooks->tapEnabled());
        QVERIFY(rig.lines.contains(
            "[HotkeyManager] Started monitoring with HID event tap (can override system shortcuts)"));
        QVERIFY(rig.send(Type::FlagsChanged, 59, kControl) == false);
        QVERIFY(rig.send(Type::KeyDown, 49, kCtrlShift));
        QCOMPARE(rig.downs, 0); // scheduled, not called inside the tap
        for (int i = 0; i < 3; ++i) {
            QVERIFY(rig.send(Type::KeyDown, 49, kCtrlShift));
        }
        QVERIFY(rig.send(Type::KeyUp, 49, kCtrlShift));
        rig.settle();
        QCOMPARE(rig.downs, 1);
        QCOMPARE(rig.ups, 1);
        QVERIFY(rig.onMainThread);
        QVERIFY(rig.lines.contains("[HotkeyManager] Flags changed: rawValue=262144, keyCode=59, hasFn=false"));
    }

    void releasingControlWhileHeldEndsThePress() {
        Rig rig;
        rig.manager->start();
        QVERIFY(rig.send(Type::KeyDown, 49, kCtrlShift));
        QVERIFY(!rig.send(Type::FlagsChanged, 59, kShift));
        QVERIFY(!rig.manager->isKeyDown);
        QVERIFY2(!rig.send(Type::KeyUp, 49, kShift), "the later key up passes");
        rig.settle();
        QCOMPARE(rig.downs, 1);
        QCOMPARE(rig.ups, 1);
    }

    void emptyCallbackStillSwallowsAndGoneManagerCallsNothing() {
        Rig rig;
        rig.manager->onKeyDown = nullptr;
        rig.manager->start();
        QVERIFY(rig.send(Type::KeyDown, 49, kCtrlShift));
        rig.manager->onKeyDown = [&rig] { ++rig.downs; };
        QVERIFY(rig.send(Type::KeyUp, 49, kCtrlShift));
        QVERIFY(rig.send(Type::KeyDown, 49, kCtrlShift));
        rig.manager.reset(); // the queued call must not run on a destroyed manager
        rig.settle();
        QCOMPARE(rig.downs, 0);
    }

    // Once per shortcut: a second refusal of the same one says nothing, a refused new one is reported again, and
    // a missing grant is no "in use".
    void aTakenShortcutIsReportedOncePerShortcut() {
        QTemporaryDir dir;
        SettingsStore store(dir.filePath("settings.json"));
        auto hooks = std::make_unique<FakeKeyboardHooks>();
        FakeKeyboardHooks* fakeHooks = hooks.get();
        auto trust = std::make_unique<FakeAccessibilityTrust>(false);
        FakeAccessibilityTrust* fakeTrust = trust.get();
        auto shown = std::make_shared<FakeDesktopNotifier::Shown>();
        HotkeyManager manager(std::move(hooks), std::move(trust), store, std::make_unique<FakeDesktopNotifier>(shown));
        manager.start();
        QVERIFY(shown->isEmpty());

        fakeTrust->trusted = true;
        fakeHooks->refuseTaps = true;
        manager.start();
        manager.start();
        const QString inUse = QStringLiteral(
            "The shortcut %1 is in use by another application. Choose another one in Settings → Shortcuts.");
        QCOMPARE(*shown, (FakeDesktopNotifier::Shown{{"Quillmic", inUse.arg(manager.shortcutString())}}));

        manager.setHotkey(96, 0);
        QCOMPARE(shown->size(), 2);
        QCOMPARE(shown->last().second, inUse.arg(manager.shortcutString()));
        fakeHooks->refuseTaps = false;
        manager.setHotkey(97, 0); // the retry follows the shortcut and finds it free
        QVERIFY(manager.eventTap);
        QCOMPARE(shown->size(), 2);
        manager.stop();
    }

    void startNeedsTrustAndRetriesAfterARefusedGrab() {
        Rig rig;
        rig.trust->trusted = false;
        rig.manager->start();
        QVERIFY(!rig.manager->eventTap);
        QCOMPARE(rig.lines, QStringList{"[HotkeyManager] Accessibility permission not granted"});

        rig.trust->trusted = true;
        rig.hooks->refuseTaps = true;
        rig.lines.clear();
        rig.manager->start();
        QVERIFY(!rig.manager->eventTap);
        QCOMPARE(rig.lines, (QStringList{"[HotkeyManager] Failed to create HID event tap, falling back to session tap",
                                         "[HotkeyManager] Failed to create event tap"}));

        rig.hooks->refuseTaps = false;
        rig.manager->start();
        rig.manager->start();
        QVERIFY(rig.manager->eventTap);
        QCOMPARE(rig.hooks->tapsCreated, 1);

        rig.manager->stop();
        QVERIFY(!rig.hooks->tapInstalled());
        QVERIFY(!rig.send(Type::KeyDown, 49, kCtrlShift));
        rig.manager->start();
        QCOMPARE(rig.hooks->tapsCreated, 2);
    }

    void disabledTapIsSwitchedBackOn() {
        Rig rig;
        rig.manager->start();
        rig.manager->eventTap->setEnabled(false);
        QVERIFY(!rig.send(Type::TapDisabledByTimeout, 0, 0));
        QVERIFY(rig.hooks->tapEnabled());
        QVERIFY(rig.send(Type::KeyDown, 49, kCtrlShift));
    }

    void setHotkeyMovesTheTapAndStoresTypedValues() {
        Rig rig;
        rig.manager->start();
        rig.manager->setHotkey(96, 0);
        QCOMPARE(rig.hooks->tapsCreated, 1);
        QCOMPARE(rig.hooks->tapKeyCode, uint16_t(96));
        QVERIFY2(!rig.send(Type::KeyDown, 49, kCtrlShift), "the old shortcut is gone");
        QVERIFY(rig.send(Type::KeyDown, 96, kCommand));
        QCOMPARE(rig.store->value("hotkeyKeyCode").typeId(), int(QMetaType::LongLong));
        QCOMPARE(rig.store->value("hotkeyKeyCode").toLongLong(), 96);
        QCOMPARE(rig.store->value("hotkeyModifiers").typeId(), int(QMetaType::ULongLong));
        QCOMPARE(rig.store->value("hotkeyModifiers").toULongLong(), 0ull);

        // A reread store gives back the same shortcut.
        SettingsStore reread(rig.store->filePath());
        HotkeyManager other(std::make_unique<FakeKeyboardHooks>(), std::make_unique<FakeAccessibilityTrust>(), reread);
        other.loadSavedHotkey();
        QCOMPARE(other.keyCode, uint16_t(96));
        QCOMPARE(other.modifiers, uint64_t(0));
    }

    void globeSwitchManagesOneMonitor() {
        Rig rig;
        rig.manager->setHotkey(179, kFn);
        QCOMPARE(rig.hooks->monitorsInstalled, 1); // installed before the tap runs
        rig.manager->setHotkey(63, kFn);
        QCOMPARE(rig.hooks->monitorsCreated, 1); // 63 ↔ 179 leaves the monitor alone
        rig.manager->start();
        QCOMPARE(rig.hooks->monitorsInstalled, 1);

        // The tap reports the press; the monitor sees the same one and must not report it again.
        QVERIFY(rig.send(Type::FlagsChanged, 63, kFn));
        rig.hooks->sendFlags(kFn);
        QVERIFY(rig.manager->fnKeyWasPressed);
        QVERIFY(rig.send(Type::FlagsChanged, 63, 0));
        rig.hooks->sendFlags(0);
        rig.settle();
        QCOMPARE(rig.downs, 1);
        QCOMPARE(rig.ups, 1);

        rig.hooks->sendFlags(kFn); // a press only the monitor saw
        rig.manager->setHotkey(49, kCtrlShift);
        QCOMPARE(rig.hooks->monitorsInstalled, 0);
        QVERIFY(!rig.manager->fnKeyWasPressed);
        rig.manager->stop();
        rig.manager->setHotkey(63, kFn);
        rig.manager->start();
        QCOMPARE(rig.hooks->monitorsInstalled, 1);
        rig.manager->stop();
        QCOMPARE(rig.hooks->monitorsInstalled, 0);
    }

    void loadSavedHotkeyIgnoresBadValues_data() {
        QTest::addColumn<QVariant>("storedCode");
        QTest::addColumn<QVariant>("storedModifiers");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<qulonglong>("modifiers");
        QTest::newRow("missing") << QVariant() << QVariant() << 49 << qulonglong(kCtrlShift);
        QTest::newRow("valid") << QVariant(qint64(0)) << QVariant(quint64(kCommand)) << 0 << qulonglong(kCommand);
        QTest::newRow("largest code") << QVariant(qint64(65535)) << QVariant() << 65535 << qulonglong(kCtrlShift);
        QTest::newRow("code too large") << QVariant(qint64(65536)) << QVariant() << 49 << qulonglong(kCtrlShift);
        QTest::newRow("negative code") << QVariant(qint64(-1)) << QVariant() << 49 << qulonglong(kCtrlShift);
        QTest::newRow("strings") << QVariant(QString("36")) << QVariant(QString("0")) << 49 << qulonglong(kCtrlShift);
        QTest::newRow("boolean and double") << QVariant(true) << QVariant(2.5) << 49 << qulonglong(kCtrlShift);
        QTest::newRow("negative mask") << QVariant() << QVariant(qint64(-5)) << 49 << qulonglong(kCtrlShift);
    }
    void loadSavedHotkeyIgnoresBadValues() {
        QFETCH(QVariant, storedCode);
        QFETCH(QVariant, storedModifiers);
        Rig rig;
        if (storedCode.isValid()) {
            rig.store->setValue("hotkeyKeyCode", storedCode);
        }
        if (storedModifiers.isValid()) {
            rig.store->setValue("hotkeyModifiers", storedModifiers);
        }
        rig.manager->loadSavedHotkey();
        QTEST(int(rig.manager->keyCode), "keyCode");
        QTEST(qulonglong(rig.manager->modifiers), "modifiers");
        QVERIFY(!rig.hooks->tapInstalled());
    }

    void shortcutString_data() {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<qulonglong>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::newRow("default") << 49 << qulonglong(kCtrlShift) << "⌃⇧Space";
        QTest::newRow("glyph order") << 36 << qulonglong(0x1E0000 | kFn) << "🌐⌃⌥⇧⌘Return";
        QTest::newRow("no layout name") << 50 << qulonglong(0) << "Key50";
        QTest::newRow("layout name upper-cased") << 0 << qulonglong(kCommand) << "⌘A";
        QTest::newRow("globe with Fn bit") << 179 << qulonglong(kFn) << "🌐🌐";
        QTest::newRow("function key table") << 99 << qulonglong(kOption) << "⌥F3";
        QTest::newRow("escape") << 53 << qulonglong(0) << "Esc";
    }
    void shortcutString() {
        QFETCH(int, keyCode);
        QFETCH(qulonglong, modifiers);
        Rig rig;
        rig.hooks->layoutNames.insert(0, "a");
        rig.manager->keyCode = uint16_t(keyCode);
        rig.manager->modifiers = modifiers;
        QTEST(rig.manager->shortcutString(), "text");
    }
};

QTEST_GUILESS_MAIN(HotkeyManagerTest)
#include "HotkeyManagerTest.moc"
