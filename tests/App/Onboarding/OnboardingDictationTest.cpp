// A new user's first run with every real piece: the delegate opens the onboarding, the test desktop's sound server
// and X server give both grants, the model step loads the crafted model from the loopback hub, the try-out step
// receives a dictation made with the shortcut, Done stores the finish, and the Model tab's restart opens it again.

#include "../../support/HubServerProcess.h"
#include "../../support/TestHome.h"

#include "DictationRig.h"
#include "MicFeeder.h"
#include "XTestKeyboard.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Models/WhisperModel.h"
#include "Platform/Console.h"
#include "Platform/SettingsStore.h"
#include "Services/TranscriptionService.h"
#include "UI/OnboardingView.h"
#include "UI/Settings/ModelCard.h"
#include "UI/SettingsView.h"

#include <QApplication>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class OnboardingDictationTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    std::unique_ptr<HubServerProcess> hub;
    QByteArray speech;
    QString micFifo;
    QMutex linesMutex;
    QStringList lines;

    bool printed(const QString& needle) {
        QMutexLocker lock(&linesMutex);
        return !lines.filter(needle).isEmpty();
    }

private Q_SLOTS:
    void initTestCase() {
        micFifo = qEnvironmentVariable("QUILLMIC_TEST_MIC_FIFO");
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER") ||
            micFifo.isEmpty()) {
            QSKIP("needs the test desktop: run under scripts/with-test-desktop");
        }
        for (const char* tool : {"espeak-ng", "sox", "python3"}) {
            QVERIFY2(!QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty(), tool);
        }
        QVERIFY(TestHome::use(home));
        const QString served = home.filePath("served");
        QVERIFY(run(QStringLiteral(WHISPER_FIXTURE), {"--crafted", served + "/distil-whisper/distil-large-v3"}));
        hub = std::make_unique<HubServerProcess>(served.toStdString());
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub->endpoint()));

        QString failure;
        speech = DictationRig::synthesizeSpeech(home.path(), &failure);
        QVERIFY2(!speech.isEmpty(), qPrintable(failure));

        SettingsStore(SettingsStore::standardPath()).setValue("language", QStringLiteral("en"));
        Console::setObserver([this](const QString& line) {
            QMutexLocker lock(&linesMutex);
            lines << line;
        });
    }

    void cleanupTestCase() { Console::setObserver(nullptr); }

    void firstRunToTheEnd() {
        AppDelegate delegate;
        delegate.applicationDidFinishLaunching();
        QWidget* window = delegate.onboardingWindow();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* view = window->findChild<OnboardingView*>();
        auto* next = view->findChild<QPushButton*>("onboardingNextButton");
        const auto clickNext = [&] { QTest::mouseClick(next, Qt::LeftButton); };

        clickNext();
        QCOMPARE(view->step(), OnboardingView::Step::microphone);
        // The sound server's pipe source and the X server's test extension: the poll reports both grants.
        QTRY_VERIFY_WITH_TIMEOUT(next->isEnabled(), 5000);
        clickNext();
        QCOMPARE(view->step(), OnboardingView::Step::accessibility);
        QTRY_VERIFY_WITH_TIMEOUT(next->isEnabled(), 5000);
        clickNext();

        QCOMPARE(view->step(), OnboardingView::Step::model);
        AppState& state = AppState::shared();
        auto* small = view->findChild<ModelCard*>(ModelCard::objectNameFor(WhisperModelCatalog::smallestId));
        QTest::mouseClick(small, Qt::LeftButton, {}, QPoint(40, 20));
        QCOMPARE(state.selectedModel(), WhisperModelCatalog::smallestId);
        QTRY_VERIFY_WITH_TIMEOUT(state.isModelLoaded() && !view->modelReloading(), 120000);
        QCOMPARE(state.transcriptionService()->loadedModelName(), WhisperModelCatalog::smallestId);
        clickNext();

        QCOMPARE(view->step(), OnboardingView::Step::tryIt);
        auto* editor = view->findChild<QPlainTextEdit*>("tryItEditor");
        QTRY_VERIFY_WITH_TIMEOUT(printed("[HotkeyManager] Started monitoring"), 10000);
        // The user clicks into the field; openbox may hand the focus elsewhere right after, so ask until it holds.
        bool focused = false;
        for (int attempt = 0; attempt < 10 && !focused; ++attempt) {
            window->raise();
            window->activateWindow();
            QTest::mouseClick(editor->viewport(), Qt::LeftButton);
            if (QTest::qWaitForWindowActive(window, 2000)) {
                focused = QTest::qWaitFor([&] { return editor->hasFocus(); }, 500);
            }
            if (!focused) {
                XTestKeyboard::focusWindow(window->winId());
            }
        }
        QVERIFY(focused);

        XTestKeyboard keyboard;
        QVERIFY(keyboard.isOpen());
        MicFeeder mic(micFifo);
        keyboard.pressRecordingShortcut();
        QTRY_VERIFY_WITH_TIMEOUT(state.transcriptionState().isRecording(), 10000);
        QVERIFY(mic.start(speech));
        QTRY_VERIFY_WITH_TIMEOUT(mic.isDone(), 15000);
        // The sound server hands the last blocks on a little later.
        QTest::qWait(300);
        keyboard.pressRecordingShortcut();
        QTRY_VERIFY_WITH_TIMEOUT(state.transcriptionState().isIdle() && !state.lastTranscription().isEmpty(), 30000);
        QCOMPARE(state.lastTranscription(), DictationRig::spokenSentence);
        QTRY_COMPARE_WITH_TIMEOUT(editor->toPlainText(), DictationRig::spokenSentence, 5000);
        // Pasted into the editor by the insertion, not only shown by the view.
        QVERIFY(editor->document()->isUndoAvailable());
        QVERIFY(view->findChild<QWidget*>("tryItSuccessRow")->isVisible());

        clickNext();
        QCOMPARE(view->step(), OnboardingView::Step::done);
        QVERIFY(!state.onboardingCompleted());
        clickNext();
        QVERIFY(state.onboardingCompleted());
        QCOMPARE(SettingsStore(SettingsStore::standardPath()).value("onboardingCompleted"), QVariant(true));
        QTRY_VERIFY(!window->isVisible());

        // The Model tab's restart: not completed again, and a new window from the first step.
        delegate.showSettings();
        auto* settings = delegate.settingsWindow()->findChild<SettingsView*>();
        settings->setSelectedTab(SettingsView::modelTab);
        auto* restart = settings->pane()->findChild<QPushButton*>("restartOnboardingButton");
        QVERIFY(restart);
        QTest::mouseClick(restart, Qt::LeftButton);
        QTRY_VERIFY(delegate.onboardingWindow() && delegate.onboardingWindow() != window &&
                    delegate.onboardingWindow()->isVisible());
        QCOMPARE(delegate.onboardingWindow()->findChild<OnboardingView*>()->step(), OnboardingView::Step::welcome);
        QCOMPARE(SettingsStore(SettingsStore::standardPath()).value("onboardingCompleted"), QVariant(false));
        delegate.onboardingWindow()->close();
        delegate.settingsWindow()->close();
        delegate.applicationWillTerminate();
    }
};

QTEST_MAIN(OnboardingDictationTest)
#include "OnboardingDictationTest.moc"
