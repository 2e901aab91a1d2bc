// The popover under real keys and clicks from the X server, as a person closes it: once with only the popover on
// screen, once (QUILLMIC_TEST_ONBOARDING_SHOWN=1) with the first-run window open and active behind it.
#include "X11WindowProbe.h"

#include "App/AppDelegate.h"
#include "Platform/ScreenInfo.h"
#include "Platform/SettingsStore.h"
#include "Platform/fake/FakeStatusItem.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr unsigned long escapeKeysym = 0xff1b;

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

    void withoutAFeedThereIsNoUpdateCheck() {
        QVERIFY(!delegate->popover()->findChild<QPushButton*>("checkForUpdatesButton"));
    }
};

QTEST_MAIN(PopoverDesktopInputTest)
#include "PopoverDesktopInputTest.moc"
