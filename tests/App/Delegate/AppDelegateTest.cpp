#include "X11WindowProbe.h"

#include "../../support/TestHome.h"
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/LogFile.h"
#include "Coordinators/FloatingWidgetController.h"
#include "Platform/Console.h"
#include "Platform/NotificationCenter.h"
#include "Platform/SettingsStore.h"
#include "Platform/fake/FakeScreenInfo.h"
#include "Platform/fake/FakeStatusItem.h"
#include "Services/L10n.h"
#include "UI/OnboardingView.h"
#include "UI/SettingsView.h"
#include "UI/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

// The whole application on the test desktop: one launch, shared by the checks below.
class AppDelegateTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    std::unique_ptr<AppDelegate> delegate;
    QStringList steps;
    QMutex linesMutex;
    QStringList lines;

    QStringList consoleLines() {
        QMutexLocker lock(&linesMutex);
        return lines;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(TestHome::use(home));
        for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
            qunsetenv(name);
        }
        // Proxy settings have no control: they come from the store at start.
        TestHome::seedSettings(
            {{QStringLiteral("proxyEnabled"), true}, {QStringLiteral("proxyType"), QStringLiteral("SOCKS5")}});
        AppDelegate::setLaunchStepObserver([this](const QString& step) { steps << step; });
        Console::setObserver([this](const QString& line) {
            QMutexLocker lock(&linesMutex);
            lines << line;
        });
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        AppDelegate::setLaunchStepObserver(nullptr);
    }

    void cleanupTestCase() {
        Console::setObserver(nullptr);
        delegate.reset();
    }

    void launchSequence() {
        QCOMPARE(steps, (QStringList{"activationPolicy", "setupMenuBar", "setupGlobalShortcut", "setupStateObserver",
                                     "floatingWidget", "startMonitoring", "showOnboarding", "initializeServices",
                                     "launched"}));
        QVERIFY(!QApplication::quitOnLastWindowClosed());
        // The start-up task runs after the launch has returned.
        QTRY_VERIFY_WITH_TIMEOUT(consoleLines().contains("[AppDelegate] initializeServices() called"), 10000);
        const QStringList seen = consoleLines();
        const auto at = [&](const QString& line) { return seen.indexOf(line); };
        QVERIFY(at("[AppDelegate] Menu bar setup complete") >= 0);
        QVERIFY(at("[AppDelegate] Menu bar setup complete") < at("[AppDelegate] App launched"));
        QVERIFY(at("[AppDelegate] App launched") < at("[AppDelegate] initializeServices() called"));
        QTRY_VERIFY_WITH_TIMEOUT(
            consoleLines().contains("[AppDelegate] ⚠️ Skipping model load - microphone permission not granted") ||
                [&] {
                    for (const QString& line : consoleLines()) {
                        if (line.startsWith("[AppDelegate] ✅ Model load complete - isModelLoaded: ")) {
                            return true;
                        }
                    }
                    return false;
                }(),
            60000);
    }

    void proxyFromTheStore() {
        QCOMPARE(qgetenv("ALL_PROXY"), QByteArray("socks5://127.0.0.1:1087"));
        QCOMPARE(qgetenv("all_proxy"), QByteArray("socks5://127.0.0.1:1087"));
        QVERIFY(!qEnvironmentVariableIsSet("HTTP_PROXY"));
        QVERIFY(consoleLines().contains("[AppState] Proxy configured: SOCKS5 127.0.0.1:1087"));
    }

    void logFileLines() {
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(LogFile::path()), 10000);
        QFile file(LogFile::path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList fileLines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        // The speech service appends its load lines to the same file, interleaved with ours.
        const QRegularExpression format(
            R"(^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \[(AppDelegate|TranscriptionService)\] .+$)");
        for (const QString& line : fileLines) {
            QVERIFY2(format.match(line).hasMatch(), qPrintable(line));
        }
        const QStringList delegateLines = fileLines.filter("] [AppDelegate] ");
        QVERIFY(delegateLines.size() >= 3);
        QVERIFY(delegateLines[0].endsWith("] [AppDelegate] initializeServices() called"));
        QVERIFY(delegateLines[1].contains("] [AppDelegate] Permissions checked - Mic: "));
        // Other console lines stay off the file.
        for (const QString& line : fileLines) {
            QVERIFY(!line.contains("App launched"));
        }
    }

    void onboardingOpensOnFirstRun() {
        QWidget* window = delegate->onboardingWindow();
        QVERIFY(window);
        QTRY_VERIFY(window->isVisible());
        QCOMPARE(window->windowTitle(), QStringLiteral("Quillmic"));
        QCOMPARE(window->size(), QSize(560, 620));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        // A second request brings the same window forward.
        delegate->showOnboarding();
        QCOMPARE(delegate->onboardingWindow(), window);
    }

    void statusDot_data() {
        // Model loads started at launch end by copying the speech service's flag; let them finish first.
        QSignalSpy loads(&AppState::shared(), &AppState::isModelLoadedChanged);
        for (int quiet = 0; quiet < 60 && loads.wait(1000);) {
            ++quiet;
        }

        QTest::addColumn<TranscriptionState>("state");
        QTest::addColumn<bool>("modelLoaded");
        QTest::addColumn<QColor>("dot");
        QTest::newRow("idle without model") << TranscriptionState::idle() << false << Theme::stone();
        QTest::newRow("model finished loading") << TranscriptionState::idle() << true << Theme::moss();
        QTest::newRow("recording") << TranscriptionState::recording() << true << Theme::amberSoft();
        QTest::newRow("transcribing") << TranscriptionState::transcribing() << true << Theme::amber();
        QTest::newRow("formatting") << TranscriptionState::formatting() << true << Theme::amber();
        QTest::newRow("error") << TranscriptionState::error("Mic busy") << true << Theme::clay();
        QTest::newRow("error back to idle") << TranscriptionState::idle() << true << Theme::moss();
    }
    void statusDot() {
        QFETCH(TranscriptionState, state);
        QFETCH(bool, modelLoaded);
        QFETCH(QColor, dot);
        AppState::shared().setIsModelLoaded(modelLoaded);
        AppState::shared().setTranscriptionState(state);
        const auto dotColour = [&] {
            const QImage& image = delegate->statusImage();
            const qreal dpr = image.devicePixelRatio();
            return image.pixelColor(qRound(19 * dpr), qRound(15 * dpr));
        };
        QTRY_COMPARE(dotColour(), dot);
    }

    void popoverUnderTheTrayIcon() {
        QWidget* popover = delegate->popover();
        QVERIFY(popover);
        QVERIFY(popover->windowFlags().testFlag(Qt::Popup));
        // The test desktop's tray host embeds the icon and then reports where it is.
        QVERIFY(QSystemTrayIcon::isSystemTrayAvailable());
        QTRY_VERIFY_WITH_TIMEOUT(delegate->statusBarItem()->geometry().has_value(), 10000);
        const std::optional<QRect> icon = delegate->statusBarItem()->geometry();
        const QPoint cursor = QCursor::pos();
        delegate->togglePopover();
        QTRY_VERIFY(popover->isVisible());
        // 320 × 420, taller only when the column needs more.
        QCOMPARE(popover->width(), 320);
        QVERIFY(popover->height() >= 420);
        const QRect screen = QGuiApplication::screenAt(icon ? icon->center() : cursor)->availableGeometry();
        QCOMPARE(popover->pos(), AppDelegate::popoverOrigin(icon, popover->size(), screen, cursor));
        QVERIFY(screen.contains(popover->geometry()));
        delegate->togglePopover();
        QTRY_VERIFY(!popover->isVisible());
        // Past the guard against the closing click, the next toggle opens it; a settings request closes it.
        QTest::qWait(300);
        delegate->togglePopover();
        QTRY_VERIFY(popover->isVisible());
        delegate->showSettings();
        QVERIFY(!popover->isVisible());
        QVERIFY(delegate->settingsWindow());
        delegate->settingsWindow()->close();
    }

    void settingsWindowOnASmallScreen() {
        AppDelegate small(std::make_unique<FakeStatusItem>(), std::make_unique<FakeScreenInfo>(QRect(0, 0, 1024, 700)));
        small.showSettings();
        QWidget* window = small.settingsWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(860, 620));
        auto* view = window->findChild<SettingsView*>();
        QVERIFY(view);
        QVERIFY(window->minimumHeight() >= 480);
        QVERIFY(window->minimumWidth() >= std::max(760, view->minimumSizeHint().width()));
        // A user's resize through the window manager stops at the content's width.
        X11WindowProbe probe;
        QVERIFY(probe.isOpen());
        QCOMPARE(QProcess::execute("xdotool", {"windowsize", QString::number(window->winId()), "640", "480"}), 0);
        QTest::qWait(200);
        // A busy window manager may apply the minimum a while after the resize landed.
        QTRY_VERIFY2_WITH_TIMEOUT(probe.geometry(window->winId()).width() >= 760,
                                  qPrintable(QString::number(probe.geometry(window->winId()).width())), 5000);
        QTRY_VERIFY(view->width() >= view->minimumSizeHint().width());
        QCOMPARE(window->windowTitle(), ::tr("window.settings.title"));
    }

    void settingsWindowReuse() {
        const int before = consoleLines().size();
        NotificationCenter::defaultCenter().post("ShowSettings");
        QPointer<QWidget> first = delegate->settingsWindow();
        QVERIFY(first);
        QVERIFY(QTest::qWaitForWindowExposed(first));
        const std::optional<QRect> frame = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(first->size(), AppDelegate::settingsWindowSize(frame->size()));

        // Visible: brought forward, not rebuilt.
        delegate->showSettings();
        QCOMPARE(delegate->settingsWindow(), first.data());
        QVERIFY(consoleLines().mid(before).contains("[AppDelegate] Bringing existing settings window to front"));

        // Closed after a tab change: a new window replaces it, on the General tab again.
        auto* view = first->findChild<SettingsView*>();
        QVERIFY(view);
        QCOMPARE(view->selectedTab(), SettingsView::generalTab);
        QTest::mouseClick(view->sidebarRow(SettingsView::aboutTab), Qt::LeftButton);
        QCOMPARE(view->selectedTab(), SettingsView::aboutTab);
        first->close();
        QTRY_VERIFY(!first->isVisible());
        delegate->showSettings();
        QVERIFY(delegate->settingsWindow() != first.data());
        QVERIFY(delegate->settingsWindow()->isVisible());
        auto* reopened = delegate->settingsWindow()->findChild<SettingsView*>();
        QVERIFY(reopened);
        QCOMPARE(reopened->selectedTab(), SettingsView::generalTab);
        QCOMPARE(reopened->pane()->objectName(), "GeneralSettingsView");
        QTRY_VERIFY(first.isNull());
        delegate->settingsWindow()->close();
    }

    void onboardingFinishTurnsTheWidgetOn() {
        QWidget* window = delegate->onboardingWindow();
        QVERIFY(window);
        auto* view = window->findChild<OnboardingView*>();
        QVERIFY(view);
        QVERIFY(!delegate->floatingWidgetController()->isShown());
        view->onFinish();
        QVERIFY(AppState::shared().onboardingCompleted());
        QCOMPARE(SettingsStore::standard().value("onboardingCompleted"), QVariant(true));
        QVERIFY(delegate->floatingWidgetController()->isShown());
        QTRY_VERIFY(!window->isVisible());
        // Closed: the next request builds a new one.
        delegate->showOnboarding();
        QVERIFY(delegate->onboardingWindow() != window);
        delegate->onboardingWindow()->close();
    }
};

QTEST_MAIN(AppDelegateTest)
#include "AppDelegateTest.moc"
