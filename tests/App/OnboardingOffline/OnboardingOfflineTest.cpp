// A first run with no network, the whole application in the test process on the test desktop: the launch's own
// speech-model load fails before the model page asks for one, and the page shows that failure beside Retry.

#include "../../support/TestHome.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Services/TranscriptionService.h"
#include "UI/OnboardingView.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

class OnboardingOfflineTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;

private Q_SLOTS:
    void theModelPageShowsTheFailureWithRetry() {
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            QSKIP("needs the test desktop: run under scripts/with-test-desktop");
        }
        QVERIFY(TestHome::use(home));
        // A dead loopback port: every request of the load fails at once, as without a network.
        qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QWidget* window = delegate.onboardingWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* view = window->findChild<OnboardingView*>();
        auto* next = view->findChild<QPushButton*>("onboardingNextButton");
        AppState& state = AppState::shared();
        // The launch's load (and its retry with the smallest model) has failed before the page is reached.
        QTRY_VERIFY_WITH_TIMEOUT(state.modelLoadFailed(), 20000);
        for (const OnboardingView::Step step :
             {OnboardingView::Step::microphone, OnboardingView::Step::accessibility, OnboardingView::Step::model}) {
            QTRY_VERIFY_WITH_TIMEOUT(next->isEnabled(), 5000);
            QTest::mouseClick(next, Qt::LeftButton);
            QCOMPARE(view->step(), step);
        }
        // The page's own request either finds the failed load over and tries once more, or is skipped while
        // that load runs: either way the page ends on the failure, not on "Loading model…".
        auto* text = view->findChild<QLabel*>("modelLoadingText");
        const QString failed = QStringLiteral("Couldn't load the model. Check your connection.");
        QTRY_VERIFY_WITH_TIMEOUT(!state.transcriptionService()->isLoading() && text->text() == failed, 20000);
        QVERIFY(text->isVisible());
        QVERIFY(!view->findChild<QProgressBar*>("onboardingModelProgress")->isVisible());
        auto* retry = view->findChild<QPushButton*>("retryDownloadButton");
        QVERIFY(retry->isVisible());

        // Retry starts a new load, shown as progress until it fails the same way.
        QTest::mouseClick(retry, Qt::LeftButton);
        QTRY_COMPARE(text->text(), QString("Loading model…"));
        QVERIFY(view->findChild<QProgressBar*>("onboardingModelProgress")->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!view->modelReloading(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(text->text(), failed, 5000);
        QVERIFY(retry->isVisible());
        window->close();
        delegate.applicationWillTerminate();
    }
};

QTEST_MAIN(OnboardingOfflineTest)
#include "OnboardingOfflineTest.moc"
