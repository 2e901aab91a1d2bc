#include "SettingsTestHome.h"

#include "X11WindowProbe.h"

#include "Platform/x11/X11Display.h"
#include "Services/HotkeyManager.h"
#include "UI/Settings/KeyCap.h"
#include "UI/Settings/PresetShortcutButton.h"
#include "UI/Settings/ShortcutRecorderField.h"
#include "UI/Settings/ShortcutRecorderView.h"
#include "UI/Settings/ShortcutSettingsView.h"
#include "UI/SettingsView.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <optional>
#include <thread>

namespace {

// Keys pressed on the X server as a user's keyboard would, from a connection of its own.
class Keyboard {
public:
    void chord(std::initializer_list<unsigned long> keysyms) {
        for (unsigned long keysym : keysyms) {
            key(keysym, true);
        }
        for (auto it = std::rbegin(keysyms); it != std::rend(keysyms); ++it) {
            key(*it, false);
        }
    }
    bool isOpen() const { return display.isOpen(); }

private:
    void key(unsigned long keysym, bool down) {
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keysym), down ? True : False, CurrentTime);
        XSync(display, False);
        // Milliseconds apart, like a person's key events.
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    X11Display display;
};

// The desktop portal's object, answering the check for global shortcuts only when the test says so.
class HeldPortal : public QDBusVirtualObject {
public:
    QList<QDBusMessage> held;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.interface() != u"org.freedesktop.DBus.Properties" || message.member() != u"Get") {
            return false;
        }
        held << message;
        return true;
    }
};

// A Wayland session for the views made while it lasts.
class WaylandSession {
public:
    WaylandSession() : before(qgetenv("XDG_SESSION_TYPE")) { qputenv("XDG_SESSION_TYPE", "wayland"); }
    ~WaylandSession() { qputenv("XDG_SESSION_TYPE", before); }

private:
    QByteArray before;
};

} // namespace

class ShortcutSettingsViewTest : public QObject {
    Q_OBJECT
private:
    SettingsTestHome world;
    std::unique_ptr<SettingsView> settings;
    Keyboard keyboard;
    int presses = 0;

    ShortcutSettingsView* tab() const { return settings->findChild<ShortcutSettingsView*>("ShortcutSettingsView"); }
    QStringList keyCaps() const {
        QStringList caps;
        for (KeyCap* cap : tab()->findChildren<KeyCap*>()) {
            caps << cap->text();
        }
        return caps;
    }
    PresetShortcutButton* preset(int index) const {
        return tab()->findChild<PresetShortcutButton*>(QStringLiteral("presetButton%1").arg(index));
    }
    bool startRecording() {
        auto* change = tab()->findChild<QPushButton*>("changeShortcutButton");
        QTest::mouseClick(change, Qt::LeftButton);
        if (!QTest::qWaitFor([&] {
                auto* field = tab()->findChild<ShortcutRecorderField*>();
                return field && field->isMonitoring();
            })) {
            return false;
        }
        return change->isHidden();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(world.setUp());
        QVERIFY(keyboard.isOpen());
        HotkeyManager& hotkey = HotkeyManager::shared();
        hotkey.loadSavedHotkey();
        hotkey.onKeyDown = [this] { ++presses; };
        hotkey.start();
        QVERIFY(hotkey.eventTap);
    }
    void cleanupTestCase() {
        HotkeyManager::shared().stop();
        HotkeyManager::shared().onKeyDown = nullptr;
        world.tearDown();
    }

    void init() {
        settings = std::make_unique<SettingsView>(*world.state, SettingsView::shortcutsTab);
        settings->resize(860, 760);
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        settings->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(settings.get()));
        QVERIFY(tab());
    }
    void cleanup() { settings.reset(); }

    void parseShortcut_data() {
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("control shift space") << "⌃⇧Space" << QStringList{"⌃", "+", "⇧", "+", "Space"};
        QTest::newRow("command letter") << "⌘A" << QStringList{"⌘", "+", "A"};
        QTest::newRow("globe") << "🌐" << QStringList{"🌐"};
        QTest::newRow("two globes stay one part") << "🌐🌐" << QStringList{"🌐🌐"};
        QTest::newRow("modifiers only") << "⌃⌥" << QStringList{"⌃", "+", "⌥"};
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("out of order stays in the rest") << "⇧⌃A" << QStringList{"⇧", "+", "⌃A"};
    }
    void parseShortcut() {
        QFETCH(QString, shortcut);
        QFETCH(QStringList, parts);
        QCOMPARE(ShortcutRecorderView::parseShortcut(shortcut), parts);
    }

    void recorderAnswers_data() {
        using Answer = ShortcutRecorderField::Answer;
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<quint64>("modifiers");
        QTest::addColumn<bool>("modifierKey");
        QTest::addColumn<int>("answer");
        QTest::newRow("escape cancels") << 53 << quint64(0) << false << int(Answer::cancel);
        QTest::newRow("escape with control cancels") << 53 << quint64(0x40000) << false << int(Answer::cancel);
        QTest::newRow("command K") << 40 << quint64(0x100000) << false << int(Answer::accept);
        QTest::newRow("bare letter") << 0 << quint64(0) << false << int(Answer::refuse);
        QTest::newRow("Fn alone") << 63 << quint64(0) << false << int(Answer::accept);
        QTest::newRow("Globe alone") << 179 << quint64(0) << false << int(Answer::accept);
        QTest::newRow("bare F5") << 96 << quint64(0) << false << int(Answer::accept);
        QTest::newRow("bare Return") << 36 << quint64(0) << false << int(Answer::refuse);
        QTest::newRow("control alone waits") << -1 << quint64(0x40000) << true << int(Answer::ignore);
        QTest::newRow("unknown key") << -1 << quint64(0x40000) << false << int(Answer::refuse);
    }
    void recorderAnswers() {
        QFETCH(int, keyCode);
        QFETCH(quint64, modifiers);
        QFETCH(bool, modifierKey);
        QFETCH(int, answer);
        const std::optional<uint16_t> code = keyCode < 0 ? std::nullopt : std::optional<uint16_t>(uint16_t(keyCode));
        QCOMPARE(int(ShortcutRecorderField::answer(code, modifiers, modifierKey)), answer);
    }

    void modifierMaskDropsEverythingElse() {
        QCOMPARE(ShortcutRecorderField::modifierMask(Qt::ControlModifier | Qt::KeypadModifier), quint64(0x40000));
        QCOMPARE(ShortcutRecorderField::modifierMask(Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier),
                 quint64(0x20000 | 0x80000 | 0x100000));
    }

    void recordingAChordThroughTheKeyboard() {
        HotkeyManager& hotkey = HotkeyManager::shared();
        hotkey.setHotkey(49, 0x60000);
        settings.reset();
        init();
        QCOMPARE(keyCaps(), (QStringList{"⌃", "⇧", "Space"}));
        QVERIFY(startRecording());

        // A bare letter is refused and recording goes on.
        keyboard.chord({XK_j});
        QTest::qWait(100);
        QVERIFY(tab()->isRecording());
        QCOMPARE(hotkey.keyCode, uint16_t(49));

        keyboard.chord({XK_Control_L, XK_Alt_L, XK_k});
        QTRY_VERIFY(!tab()->isRecording());
        QCOMPARE(hotkey.keyCode, uint16_t(40));
        QCOMPARE(hotkey.modifiers, uint64_t(0x40000 | 0x80000));
        QCOMPARE(world.stored("hotkeyKeyCode").toInt(), 40);
        QCOMPARE(world.stored("hotkeyModifiers").toULongLong(), quint64(0xC0000));
        QCOMPARE(keyCaps(), (QStringList{"⌃", "⌥", "K"}));
        QVERIFY(!tab()->findChild<QPushButton*>("changeShortcutButton")->isHidden());

        // The new chord starts a dictation from another window.
        QWidget other;
        other.setWindowTitle("another application");
        other.resize(300, 200);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        const int before = presses;
        keyboard.chord({XK_Control_L, XK_Alt_L, XK_k});
        QTRY_COMPARE(presses, before + 1);

        // While the recorder waits, the active shortcut still goes to the global grab, not to the recorder.
        settings->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(settings.get()));
        QVERIFY(startRecording());
        keyboard.chord({XK_Control_L, XK_Alt_L, XK_k});
        QTRY_COMPARE(presses, before + 2);
        QVERIFY(tab()->isRecording());

        // Escape cancels without a change.
        keyboard.chord({XK_Escape});
        QTRY_VERIFY(!tab()->isRecording());
        QCOMPARE(hotkey.keyCode, uint16_t(40));
        QCOMPARE(keyCaps(), (QStringList{"⌃", "⌥", "K"}));
    }

    void closingTheWindowEndsTheRecording() {
        QVERIFY(startRecording());
        auto* field = tab()->findChild<ShortcutRecorderField*>();
        QPointer<ShortcutRecorderField> watched(field);
        settings->close();
        QVERIFY(!tab()->isRecording());
        QVERIFY(!watched || !watched->isMonitoring());

        // Typing in another window of the application reaches it again.
        QLineEdit other;
        other.resize(300, 40);
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        other.setFocus();
        keyboard.chord({XK_a});
        QTRY_COMPARE(other.text(), "a");

        // Shown again, the tab offers Change with the key caps.
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        QVERIFY(!tab()->findChild<QPushButton*>("changeShortcutButton")->isHidden());
        QVERIFY(!keyCaps().isEmpty());
    }

    void presetsTakeEffectAtOnce() {
        HotkeyManager& hotkey = HotkeyManager::shared();
        QCOMPARE(preset(0)->text(), "🌐 Globe Key");
        // X11 cannot catch the Globe key: the preset is there, neither starred nor to be picked, and the box
        // beside it says so in its title.
        QVERIFY(!HotkeyManager::shared().catchesGlobeKey());
        QVERIFY(!preset(0)->isEnabled());
        QVERIFY(!preset(0)->showsStar());
        auto* info = tab()->findChild<QWidget*>("globeKeyInstructions");
        QVERIFY(info && info->isVisible());
        QStringList infoTexts;
        for (QLabel* label : info->findChildren<QLabel*>()) {
            infoTexts << label->text();
        }
        QVERIFY2(infoTexts.contains("The 🌐 Globe Key is not available here"), qPrintable(infoTexts.join(" | ")));
        const uint16_t keyBefore = hotkey.keyCode;
        QTest::mouseClick(preset(0), Qt::LeftButton);
        QCOMPARE(hotkey.keyCode, keyBefore);
        QVERIFY(!preset(0)->isActive());

        QTest::mouseClick(preset(2), Qt::LeftButton);
        QCOMPARE(hotkey.keyCode, uint16_t(49));
        QCOMPARE(hotkey.modifiers, uint64_t(0x80000));
        QCOMPARE(world.stored("hotkeyModifiers").toULongLong(), quint64(0x80000));
        QCOMPARE(keyCaps(), (QStringList{"⌥", "Space"}));
        QVERIFY(preset(2)->isActive());
        QVERIFY(!preset(1)->isActive());
        // In force at once: the chord reaches the grab.
        const int before = presses;
        keyboard.chord({XK_Alt_L, XK_space});
        QTRY_COMPARE(presses, before + 1);

        QTest::mouseClick(preset(3), Qt::LeftButton);
        QCOMPARE(hotkey.keyCode, uint16_t(96));
        QCOMPARE(hotkey.modifiers, uint64_t(0));
        QCOMPARE(keyCaps(), (QStringList{"F5"}));

        // Reopening the tab reads the shortcut anew.
        hotkey.setHotkey(49, 0x60000);
        QTest::mouseClick(settings->sidebarRow(SettingsView::generalTab), Qt::LeftButton);
        QTest::mouseClick(settings->sidebarRow(SettingsView::shortcutsTab), Qt::LeftButton);
        QCOMPARE(keyCaps(), (QStringList{"⌃", "⇧", "Space"}));
        QVERIFY(preset(1)->isActive());
    }

    // The tab asks the portal without waiting: built while the question is open, it shows the `--toggle` hint
    // once the answer says the desktop binds no shortcuts (or none comes).
    void toggleHintFollowsThePortalsLateAnswer_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("hintShown");
        QTest::newRow("portal with global shortcuts") << "version" << false;
        QTest::newRow("portal without them") << "unknown interface" << true;
        QTest::newRow("portal that never answers") << "" << true;
    }
    void toggleHintFollowsThePortalsLateAnswer() {
        QFETCH(QString, answer);
        QFETCH(bool, hintShown);
        QDBusConnection portalBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        HeldPortal portal;
        QVERIFY(portalBus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal));
        QVERIFY(portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        const auto cleanup = qScopeGuard([&] {
            portalBus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
            portalBus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
            QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        });

        std::unique_ptr<ShortcutSettingsView> view;
        {
            const WaylandSession wayland;
            view = std::make_unique<ShortcutSettingsView>(*world.state, HotkeyManager::shared());
        }
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* hint = view->findChild<QWidget*>(QStringLiteral("toggleCommandHint"));
        QVERIFY(hint);
        // The question reached the portal and is still open: the tab was built without its answer.
        QVERIFY(QTest::qWaitFor([&] { return !portal.held.isEmpty(); }));
        QVERIFY(hint->isHidden());

        const QDBusMessage question = portal.held.takeFirst();
        if (answer == u"version") {
            portalBus.send(question.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
        } else if (!answer.isEmpty()) {
            portalBus.send(
                question.createErrorReply(QDBusError::UnknownInterface, QStringLiteral("no such interface")));
        }
        if (hintShown) {
            QVERIFY(QTest::qWaitFor([&] { return hint->isVisible(); }, 10000));
            QVERIFY(view->findChild<QLabel*>(QStringLiteral("toggleCommand"))->text().endsWith(u"--toggle"));
        } else {
            QTest::qWait(300);
            QVERIFY(hint->isHidden());
        }
    }

    // The Globe-key note names what keeps the key away on the session the tab is built under, and the steps name
    // what starts a recording: the shortcut, or where it reaches no Wayland window the key bound to --toggle.
    void globeNoteNamesTheSession_data() {
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<bool>("toggleKey");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("notNamed");
        QTest::addColumn<QString>("advice");
        QTest::addColumn<QString>("firstStep");
        const QString another =
            QStringLiteral("Choose another shortcut instead, such as \"⌃⇧Space\" or \"⌥Space\" above.");
        const QString shortcutStep = QStringLiteral("Press the shortcut keys to start recording");
        QTest::newRow("X11") << false << false << "On X11 "
                             << "compositor" << another << shortcutStep;
        QTest::newRow("Wayland") << true << false << "Wayland compositor"
                                 << "X11" << another << shortcutStep;
        QTest::newRow("Wayland, key bound to --toggle")
            << true << true << "Wayland desktop passes no shortcut"
            << "X11"
            << "Bind a key to the command below in the desktop's keyboard settings instead."
            << "Press the key you bound to quillmic --toggle to start recording";
    }
    void globeNoteNamesTheSession() {
        QFETCH(bool, wayland);
        QFETCH(bool, toggleKey);
        QFETCH(QString, named);
        QFETCH(QString, notNamed);
        QFETCH(QString, advice);
        QFETCH(QString, firstStep);
        std::unique_ptr<ShortcutSettingsView> view;
        {
            std::optional<WaylandSession> session;
            if (wayland) {
                session.emplace();
            }
            HotkeyManager::shared().setBindsToggleCommand(toggleKey);
            view = std::make_unique<ShortcutSettingsView>(*world.state, HotkeyManager::shared());
            HotkeyManager::shared().setBindsToggleCommand(false);
        }
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* info = view->findChild<QWidget*>(QStringLiteral("globeKeyInstructions"));
        QVERIFY(info && info->isVisible());
        QStringList bodies;
        for (QLabel* label : info->findChildren<QLabel*>()) {
            if (label->text().contains(u"Globe/Fn")) {
                bodies << label->text();
            }
        }
        QCOMPARE(bodies.size(), 1);
        const QString body = bodies.first();
        QVERIFY2(body.contains(named) && !body.contains(notNamed), qPrintable(body));
        QVERIFY2(body.endsWith(advice), qPrintable(body));
        QStringList steps;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (label->text().endsWith(QStringLiteral("to start recording"))) {
                steps << label->text();
            }
        }
        QCOMPARE(steps, QStringList{firstStep});
    }

    // A desktop that keeps its own keys for the shortcut is named under the shortcut, while it does.
    void desktopTriggerIsShownWhileItDiffers() {
        HotkeyManager& hotkey = HotkeyManager::shared();
        auto* note = tab()->findChild<QLabel*>(QStringLiteral("desktopTriggerNote"));
        QVERIFY(note);
        QVERIFY(note->isHidden());
        hotkey.setDesktopTrigger(QStringLiteral("Ctrl+Alt+D"));
        QVERIFY(note->isVisible());
        QVERIFY(note->text().contains(QStringLiteral("Ctrl+Alt+D")));
        hotkey.setDesktopTrigger({});
        QVERIFY(note->isHidden());
    }

    // The style sheet keeps the window's tinted palette from its children: the accent must not come from there.
    void activePresetAndStepNumbersShowTheAccent() {
        QTest::mouseClick(preset(2), Qt::LeftButton);
        QVERIFY(preset(2)->isActive());
        X11WindowProbe probe;
        QVERIFY(probe.isOpen());
        QImage shown;
        const auto pixel = [&](QWidget* widget, QPoint at) {
            return QColor(shown.pixel(widget->mapTo(settings.get(), at)));
        };
        const QList<QWidget*> steps = tab()->findChildren<QWidget*>("stepNumber");
        QCOMPARE(steps.size(), 4);
        // Left of the label inside the preset, and inside each badge left of its digit.
        QTRY_VERIFY2((shown = probe.grab(settings->winId()),
                      pixel(preset(2), QPoint(5, preset(2)->height() / 2)) == Theme::accent()),
                     qPrintable(pixel(preset(2), QPoint(5, preset(2)->height() / 2)).name()));
        for (QWidget* step : steps) {
            QCOMPARE(pixel(step, QPoint(5, 12)), Theme::accent());
        }
    }
};

QTEST_MAIN(ShortcutSettingsViewTest)
#include "ShortcutSettingsViewTest.moc"
