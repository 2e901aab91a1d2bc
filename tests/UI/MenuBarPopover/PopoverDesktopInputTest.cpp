// The popover under real keys and clicks from the X server, as a person closes it: once with only the popover on
// screen, once (QUILLMIC_TEST_ONBOARDING_SHOWN=1) with the first-run window open and active behind it.
#include "X11WindowProbe.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Platform/ScreenInfo.h"
#include "Platform/SettingsStore.h"
#include "Platform/fake/FakeStatusItem.h"
#include "Services/HotkeyManager.h"
#include "Services/TextInjectionService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

namespace {

constexpr unsigned long escapeKeysym = 0xff1b;
constexpr unsigned long controlKeysym = 0xffe3;
constexpr unsigned long shiftKeysym = 0xffe1;
constexpr unsigned long spaceKeysym = 0x20;

bool onboardingShown() {
    return qEnvironmentVariableIntValue("QUILLMIC_TEST_ONBOARDING_SHOWN") != 0;
}

} // namespace

class PopoverDesktopInputTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    X11WindowProbe probe;
    std::unique_ptr<AppDelegate> delegate;
    FakeStatusItem* item = nullptr;

    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    bool open() {
        QTest::qWait(300); // past the guard against the click that closed it
        item->click();
        QWidget* popover = delegate->popover();
        return QTest::qWaitForWindowExposed(popover) &&
               QTest::qWaitFor([&] { return probe.isViewable(popover->winId()); }, 5000);
    }
    // A point on the bare desktop, clear of the popover and of the first-run window.
    QPoint desktopPoint() const { return {screen().left() + 40, screen().bottom() - 40}; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(home.isValid());
        QVERIFY(probe.isOpen());
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath("data").toUtf8());
        qputenv("XDG_STATE_HOME", home.filePath("state").toUtf8());
        {
            SettingsStore seed(SettingsStore::standardPath());
            seed.setValue("onboardingCompleted", !onboardingShown());
            seed.setValue("showFloatingWidget", false);
        }
        auto fake = std::make_unique<FakeStatusItem>();
        item = fake.get();
        item->fakeGeometry = QRect(screen().right() - 21, screen().top(), 22, 22);
        delegate = std::make_unique<AppDelegate>(std::move(fake), ScreenInfo::createDefault());
        delegate->applicationDidFinishLaunching();
        if (onboardingShown()) {
            QWidget* onboarding = delegate->onboardingWindow();
            QVERIFY(onboarding);
            QVERIFY(QTest::qWaitForWindowActive(onboarding));
            QVERIFY(!onboarding->geometry().contains(desktopPoint()));
        }
    }
    void cleanupTestCase() { delegate.reset(); }

    void escapeClosesIt() {
        QVERIFY(open());
        probe.key(escapeKeysym);
        QTRY_VERIFY_WITH_TIMEOUT(!delegate->popover()->isVisible(), 3000);
    }

    void aClickOutsideClosesIt_data() {
        QTest::addColumn<bool>("onOnboarding");
        QTest::newRow("on the desktop") << false;
        if (onboardingShown()) {
            QTest::newRow("on the first-run window") << true;
        }
    }
    void aClickOutsideClosesIt() {
        QFETCH(bool, onOnboarding);
        QVERIFY(open());
        QWidget* popover = delegate->popover();
        const QPoint target = onOnboarding ? delegate->onboardingWindow()->geometry().center() : desktopPoint();
        QVERIFY(!popover->geometry().contains(target));
        probe.click(target);
        QTRY_VERIFY_WITH_TIMEOUT(!popover->isVisible(), 3000);
        if (onboardingShown()) {
            QVERIFY(delegate->onboardingWindow() && delegate->onboardingWindow()->isVisible());
        }
    }

    void aClickInsideLeavesItOpen() {
        QVERIFY(open());
        QWidget* popover = delegate->popover();
        // The header, where no control sits.
        probe.click(popover->mapToGlobal(QPoint(popover->width() / 2, 24)));
        QTest::qWait(300);
        QVERIFY(popover->isVisible());
        probe.key(escapeKeysym);
        QTRY_VERIFY_WITH_TIMEOUT(!popover->isVisible(), 3000);
    }

    // The popover holds the keyboard, so the shortcut's grab never fires: its presses still start and stop a take,
    // and its keys never reach the focused control (Space would flip the Smart Formatting switch).
    void theShortcutWorksWithThePopoverOpen() {
        HotkeyManager& hotkeys = HotkeyManager::shared();
        QTRY_VERIFY_WITH_TIMEOUT(hotkeys.eventTap != nullptr, 5000);
        int presses = 0;
        const std::function<void()> wired = hotkeys.onKeyDown;
        hotkeys.onKeyDown = [&presses] { ++presses; };
        QVERIFY(open());
        QWidget* popover = delegate->popover();
        auto* toggle = popover->findChild<QAbstractButton*>("formattingToggle");
        QVERIFY(toggle);
        toggle->setFocus();
        QTRY_VERIFY(toggle->hasFocus());
        const bool formatting = AppState::shared().formattingEnabled();
        for (int press = 1; press <= 2; ++press) {
            probe.chord({controlKeysym, shiftKeysym, spaceKeysym});
            QTRY_COMPARE_WITH_TIMEOUT(presses, press, 3000);
        }
        QTest::qWait(200);
        hotkeys.onKeyDown = wired;
        QCOMPARE(presses, 2);
        QCOMPARE(AppState::shared().formattingEnabled(), formatting);
        QCOMPARE(toggle->isChecked(), formatting);
        QVERIFY(popover->isVisible());
        // Other keys still reach the popover's controls.
        probe.key(spaceKeysym);
        QTRY_COMPARE(AppState::shared().formattingEnabled(), !formatting);
        probe.key(spaceKeysym);
        QTRY_COMPARE(AppState::shared().formattingEnabled(), formatting);
        probe.key(escapeKeysym);
        QTRY_VERIFY_WITH_TIMEOUT(!popover->isVisible(), 3000);
    }

    // Text that comes out while the user has the popover open (a live segment, a take's end) goes to the user's
    // application, never into the popover that holds the keyboard.
    void textNeverGoesIntoThePopover() {
        if (onboardingShown()) {
            QSKIP("the first-run window would be the application typed into");
        }
        QWidget target;
        target.setWindowTitle("Target");
        auto* field = new QLineEdit(&target);
        target.resize(300, 80);
        target.move(screen().center() - QPoint(150, 200));
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        target.activateWindow();
        field->setFocus();
        QVERIFY(QTest::qWaitForWindowActive(&target));
        QTRY_VERIFY(field->hasFocus());
        QVERIFY(open());
        QWidget* popover = delegate->popover();
        popover->findChild<QAbstractButton*>("formattingToggle")->setFocus();
        const bool formatting = AppState::shared().formattingEnabled();

        TextInjectionService* injection = AppState::shared().textInjectionService();
        QCoro::waitFor(injection->injectUnicode("live words "));
        QTRY_COMPARE_WITH_TIMEOUT(field->text(), QString("live words "), 3000);
        QVERIFY(!popover->isVisible());
        QCOMPARE(AppState::shared().formattingEnabled(), formatting);
        target.close();
    }

    void withoutAFeedThereIsNoUpdateCheck() {
        QVERIFY(!delegate->popover()->findChild<QPushButton*>("checkForUpdatesButton"));
    }
};

QTEST_MAIN(PopoverDesktopInputTest)
#include "PopoverDesktopInputTest.moc"
