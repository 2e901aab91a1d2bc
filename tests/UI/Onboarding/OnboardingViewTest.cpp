// The first-run window walked with clicks on the test desktop: grants from fake sources that the real 1.5 s poll
// reads, and the real speech service downloading the crafted model from the loopback hub.

#include "../../support/HubServerProcess.h"
#include "../../support/PixelContrast.h"
#include "../../support/TestHome.h"

#include "App/AppState.h"
#include "Models/WhisperModel.h"
#include "Platform/SettingsStore.h"
#include "Platform/fake/FakeAccessibilityTrust.h"
#include "Platform/fake/FakeDesktopLauncher.h"
#include "Platform/fake/FakeMicrophoneAccess.h"
#include "Services/PermissionsService.h"
#include "Services/TranscriptionService.h"
#include "UI/OnboardingView.h"
#include "UI/Settings/ModelCard.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using Status = MicrophoneAccess::Status;
using Step = OnboardingView::Step;

namespace {

// The grants as fake sources report them, behind the real service and its timer.
struct Grants {
    FakeAccessibilityTrust* trust;
    FakeMicrophoneAccess* microphone;
    FakeDesktopLauncher* launcher;
    std::unique_ptr<PermissionsService> service;
    QList<PermissionsService::Grant> explained;

    Grants(bool trusted, Status status) {
        auto t = std::make_unique<FakeAccessibilityTrust>(trusted);
        auto m = std::make_unique<FakeMicrophoneAccess>(status);
        auto l = std::make_unique<FakeDesktopLauncher>();
        trust = t.get();
        microphone = m.get();
        launcher = l.get();
        service = std::make_unique<PermissionsService>(std::move(t), std::move(m), std::move(l));
        service->setExplanationPresenter(
            [this](PermissionsService::Grant grant, const QString&) { explained.append(grant); });
    }
};

// The window the delegate builds around the view.
struct Window {
    QWidget host;
    OnboardingView* view;
    int finishes = 0;

    Window(AppState& state, PermissionsService* perms) {
        host.setPalette(Theme::tinted(host.palette()));
        host.setWindowTitle(QStringLiteral("Quillmic"));
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new OnboardingView(state, perms, [this] { ++finishes; });
        layout->addWidget(view);
        host.show();
    }
    template <typename T> T* find(const QString& name) const { return view->findChild<T*>(name); }
    bool shown(const QString& name) const {
        auto* widget = find<QWidget>(name);
        return widget && widget->isVisible();
    }
    QPushButton* nextButton() const { return find<QPushButton>(QStringLiteral("onboardingNextButton")); }
    QPushButton* backButton() const { return find<QPushButton>(QStringLiteral("onboardingBackButton")); }
    void clickNext() const { QTest::mouseClick(nextButton(), Qt::LeftButton); }
    // The dots drawn in the accent colour, read from the window's pixels.
    int accentDots() const {
        const QImage image = view->grab().toImage();
        const qreal dpr = image.devicePixelRatio();
        int count = 0;
        for (int index = 0; index < OnboardingView::stepCount; ++index) {
            const QPointF centre = OnboardingView::dotRect(index).center() * dpr;
            const QColor pixel = image.pixelColor(centre.toPoint());
            const QColor accent = Theme::amber();
            const int distance = std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) +
                                 std::abs(pixel.blue() - accent.blue());
            count += distance < 30 ? 1 : 0;
        }
        return count;
    }
};

// Runs the layouts that showing and hiding widgets asked for; nested ones take a round each.
void settleLayouts() {
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

class OnboardingViewTest : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    QString served;
    std::unique_ptr<HubServerProcess> hub;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(TestHome::use(home));
        served = home.filePath("served");
        QCOMPARE(QProcess::execute(QStringLiteral(WHISPER_FIXTURE),
                                   {"--crafted", served + "/distil-whisper/distil-large-v3"}),
                 0);
        hub = std::make_unique<HubServerProcess>(served.toStdString());
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub->endpoint()));
        Theme::applyApplicationStyle(*qApp);
    }

    void walkThroughAllSteps() {
        const QString settingsPath = home.filePath("config/Quillmic/walk.json");
        SettingsStore store(settingsPath);
        AppState state(store);
        Grants grants(false, Status::Denied);
        Window window(state, grants.service.get());
        QVERIFY(QTest::qWaitForWindowExposed(&window.host));
        QCOMPARE(window.host.size(), QSize(560, 620));
        // Coming on screen starts the poll.
        QVERIFY(grants.service->pollingTimer() && grants.service->pollingTimer()->isActive());

        // Welcome: no Back, Next enabled, one dot lit.
        QCOMPARE(window.view->step(), Step::welcome);
        QVERIFY(!window.backButton()->isVisible());
        QVERIFY(window.nextButton()->isEnabled());
        QCOMPARE(window.nextButton()->text(), QString("Next"));
        QVERIFY(window.shown("onboardingPage-welcome"));
        QCOMPARE(window.accentDots(), 1);
        window.clickNext();

        // Microphone, refused: the prompt changes nothing, Open Settings explains, Next waits for the poll.
        QCOMPARE(window.view->step(), Step::microphone);
        QVERIFY(window.backButton()->isVisible());
        QCOMPARE(window.accentDots(), 2);
        QVERIFY(!window.nextButton()->isEnabled());
        QVERIFY(window.shown("allowMicrophoneButton"));
        QVERIFY(window.shown("microphoneHint"));
        QVERIFY(!window.shown("microphoneGrantedRow"));
        QTest::mouseClick(window.find<QPushButton>("allowMicrophoneButton"), Qt::LeftButton);
        QTest::qWait(50);
        QVERIFY(!window.nextButton()->isEnabled());
        QTest::mouseClick(window.find<QPushButton>("openMicrophoneSettingsButton"), Qt::LeftButton);
        QCOMPARE(grants.explained, QList{PermissionsService::Grant::Microphone});
        // Disabled, Next has no fill and its text still reads at 3:1 on the page.
        {
            QPushButton* next = window.nextButton();
            const QImage page = window.view->grab().toImage();
            const qreal ratio = page.devicePixelRatio();
            const QRect area(next->mapTo(window.view, QPoint(0, 0)) * ratio, next->size() * ratio);
            const QColor surface = Theme::surface(Theme::ColorScheme::light);
            QVERIFY2(PixelContrast::commonest(page, area) == surface,
                     qPrintable(PixelContrast::commonest(page, area).name()));
            const double contrast = PixelContrast::inkContrast(page, area, surface);
            QVERIFY2(contrast >= 3, qPrintable(QString::number(contrast)));
        }
        // Return does nothing while Next is disabled.
        QTest::keyClick(window.view, Qt::Key_Return);
        QCOMPARE(window.view->step(), Step::microphone);
        grants.microphone->status = Status::Authorized;
        QTRY_VERIFY_WITH_TIMEOUT(window.nextButton()->isEnabled(), 4000);
        QVERIFY(window.shown("microphoneGrantedRow"));
        QVERIFY(!window.shown("allowMicrophoneButton"));
        QTest::keyClick(window.view, Qt::Key_Return);

        // Accessibility: its button explains, the grant arrives through the poll.
        QCOMPARE(window.view->step(), Step::accessibility);
        QVERIFY(!window.nextButton()->isEnabled());
        QVERIFY(window.shown("accessibilityHint"));
        // On X11 the hint names the missing extension and how to turn it on, not another session.
        const QString hint = window.find<QLabel>("accessibilityHint")->text();
        QVERIFY2(hint.contains("XTEST") && !hint.contains("Wayland"), qPrintable(hint));
        QTest::mouseClick(window.find<QPushButton>("openAccessibilitySettingsButton"), Qt::LeftButton);
        QCOMPARE(grants.explained.last(), PermissionsService::Grant::Accessibility);
        grants.trust->trusted = true;
        QTRY_VERIFY_WITH_TIMEOUT(window.nextButton()->isEnabled(), 4000);
        QVERIFY(window.shown("accessibilityGrantedRow"));
        window.clickNext();

        // Model: arriving starts a load of the selected model; the hub refuses the weights, so it fails and the
        // page says so beside Retry, with no bar, without blocking Next.
        hub->setRules(R"([{"match": "model.safetensors", "action": "status", "status": 503}])");
        QCOMPARE(window.view->step(), Step::model);
        QCOMPARE(window.accentDots(), 4);
        QCOMPARE(state.selectedModel(), WhisperModelCatalog::defaultId);
        QTRY_VERIFY_WITH_TIMEOUT(state.modelLoadFailed(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!state.transcriptionService()->isLoading(), 10000);
        auto* bar = window.find<QProgressBar>("onboardingModelProgress");
        QVERIFY(!bar->isVisible());
        QCOMPARE(bar->value(), 0);
        QVERIFY(window.shown("modelLoadingText"));
        QCOMPARE(window.find<QLabel>("modelLoadingText")->text(),
                 QString("Couldn't load the model. Check your connection."));
        QVERIFY(window.shown("retryDownloadButton"));
        QVERIFY(!window.shown("modelLoadedRow"));
        QVERIFY(window.nextButton()->isEnabled());
        auto* selectedCard = window.find<ModelCard>(ModelCard::objectNameFor(WhisperModelCatalog::defaultId));
        QVERIFY(selectedCard->isSelected() && selectedCard->isLoading());
        QCOMPARE(window.find<QLabel>("modelFiguresNote")->text().isEmpty(), false);

        // Choosing the smallest model stores it and reloads; the refused weights fail it too.
        auto* small = window.find<ModelCard>(ModelCard::objectNameFor(WhisperModelCatalog::smallestId));
        QTest::mouseClick(small, Qt::LeftButton, {}, QPoint(40, 20));
        QCOMPARE(state.selectedModel(), WhisperModelCatalog::smallestId);
        QCOMPARE(SettingsStore(settingsPath).stringValue("selectedModel"), WhisperModelCatalog::smallestId);
        QVERIFY(window.view->modelReloading());
        QVERIFY(small->isSelected() && small->isLoading());
        QVERIFY(!selectedCard->isSelected() && !selectedCard->isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!window.view->modelReloading(), 60000);
        QVERIFY(!state.isModelLoaded());
        QVERIFY(window.shown("retryDownloadButton"));

        // Retry with the hub healthy again: the bar shows the load's progress, then "Model loaded".
        hub->setRules("[]");
        QList<std::pair<int, bool>> seen;
        connect(&state, &AppState::modelLoadProgressChanged, this, [&](double) {
            seen.append({bar->value(), bar->isVisible()});
        });
        QTest::mouseClick(window.find<QPushButton>("retryDownloadButton"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(state.isModelLoaded(), 120000);
        QTRY_VERIFY(!window.view->modelReloading());
        QCOMPARE(state.transcriptionService()->loadedModelName(), WhisperModelCatalog::smallestId);
        bool progressShown = false;
        for (const auto& [value, visible] : seen) {
            progressShown = progressShown || (visible && value > 0 && value < 1000);
        }
        QVERIFY2(progressShown, "the bar never showed a load in progress");
        QVERIFY(window.shown("modelLoadedRow"));
        QVERIFY(!window.shown("onboardingModelProgress"));
        QVERIFY(!window.shown("retryDownloadButton"));
        QVERIFY(!small->isLoading());

        // The card of the selected, loaded model does nothing.
        QSignalSpy loads(state.transcriptionService(), &TranscriptionService::loadProgressStream);
        QTest::mouseClick(small, Qt::LeftButton, {}, QPoint(40, 20));
        QTest::qWait(100);
        QCOMPARE(loads.count(), 0);
        QVERIFY(!window.view->modelReloading());

        // Back and forth: leaving and coming back starts nothing while the model is loaded.
        QTest::mouseClick(window.backButton(), Qt::LeftButton);
        QCOMPARE(window.view->step(), Step::accessibility);
        window.clickNext();
        QCOMPARE(window.view->step(), Step::model);
        QVERIFY(window.shown("modelLoadedRow"));
        QCOMPARE(loads.count(), 0);
        window.clickNext();

        // Try-out: the line follows the last transcription.
        QCOMPARE(window.view->step(), Step::tryIt);
        auto* editor = window.find<QPlainTextEdit>("tryItEditor");
        QVERIFY(editor->isVisible());
        QVERIFY(window.shown("tryItPlaceholder"));
        QVERIFY(!window.shown("tryItSuccessRow"));
        state.setLastTranscription(QStringLiteral("Hello from Quillmic."));
        QVERIFY(window.shown("tryItSuccessRow"));
        QVERIFY(!window.shown("tryItPlaceholder"));
        QCOMPARE(editor->toPlainText(), QString("Hello from Quillmic."));
        state.setLastTranscription(QString());
        QVERIFY(window.shown("tryItPlaceholder"));
        QCOMPARE(editor->toPlainText(), QString());
        window.clickNext();

        // Done: all dots lit, Back still there, each press of Done (or Return) finishes once.
        QCOMPARE(window.view->step(), Step::done);
        QCOMPARE(window.accentDots(), 6);
        QVERIFY(window.backButton()->isVisible());
        QCOMPARE(window.nextButton()->text(), QString("Done"));
        QVERIFY(window.nextButton()->isEnabled());
        QCOMPARE(window.finishes, 0);
        window.clickNext();
        QCOMPARE(window.finishes, 1);
        QCOMPARE(window.view->step(), Step::done);
        QTest::keyClick(window.view, Qt::Key_Return);
        QCOMPARE(window.finishes, 2);
    }

    // A dictation stores its text before inserting it into the focused editor; the editor ends up with it once.
    void tryOutEditorShowsTheInsertedTextOnce() {
        SettingsStore store(home.filePath("config/Quillmic/tryit.json"));
        AppState state(store);
        state.setLastTranscription(QStringLiteral("Earlier words."));
        Grants grants(true, Status::Authorized);
        Window window(state, grants.service.get());
        QVERIFY(QTest::qWaitForWindowExposed(&window.host));
        for (int step = 0; step < 4; ++step) {
            window.clickNext();
        }
        QCOMPARE(window.view->step(), Step::tryIt);
        auto* editor = window.find<QPlainTextEdit>("tryItEditor");
        // A dictation made before the window opened already counts.
        QCOMPARE(editor->toPlainText(), QString("Earlier words."));
        QVERIFY(window.shown("tryItSuccessRow"));

        // The user clicks into the editor; a dictation then stores its text and types it in a moment later, after
        // the coordinator went back to idle.
        window.host.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window.host));
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        editor->clear();
        state.setTranscriptionState(TranscriptionState::transcribing());
        state.setLastTranscription(QStringLiteral("Hello from Quillmic."));
        state.setTranscriptionState(TranscriptionState::idle());
        editor->insertPlainText(QStringLiteral("Hello from Quillmic."));
        QCOMPARE(editor->toPlainText(), QString("Hello from Quillmic."));
        QVERIFY(editor->document()->isUndoAvailable());

        // Typing is not stored.
        editor->insertPlainText(QStringLiteral(" typed"));
        QCOMPARE(state.lastTranscription(), QString("Hello from Quillmic."));

        // A dictation into another window: the editor shows its text.
        window.nextButton()->setFocus();
        state.setLastTranscription(QStringLiteral("Second take."));
        QCOMPARE(editor->toPlainText(), QString("Second take."));
        // Passing the model step started a load; the service must not go away under it.
        QTRY_VERIFY_WITH_TIMEOUT(!state.transcriptionService()->isLoading(), 60000);
    }

    // At the window's fixed size and the desktop's default fonts the model page needs no scroll bar in any of its
    // states, shows every control whole, and keeps its symbol clear of the step dots.
    void modelPageFitsTheWindowInEveryState() {
        SettingsStore store(home.filePath("config/Quillmic/fit.json"));
        AppState state(store);
        // Loaded before the page opens, so the page starts no load and the states below are the test's own.
        state.setIsModelLoaded(true);
        Grants grants(true, Status::Authorized);
        Window window(state, grants.service.get());
        QVERIFY(QTest::qWaitForWindowExposed(&window.host));
        while (window.view->step() != Step::model) {
            window.clickNext();
        }
        auto* scroll = window.find<QScrollArea>("onboardingScroll");
        QVERIFY(scroll);
        QWidget* viewport = scroll->viewport();
        const QRect dots =
            OnboardingView::dotRect(0).united(OnboardingView::dotRect(OnboardingView::stepCount - 1)).toAlignedRect();

        struct Case {
            const char* name;
            bool loaded;
            double progress;
            bool failed;
        };
        const Case cases[] = {
            {"no model", false, 0, false}, {"downloading", false, 0.4, false}, {"loading", false, 0.95, false},
            {"loaded", true, 1, false},    {"failed", false, 0, true},
        };
        for (const Case& c : cases) {
            state.setModelLoadFailed(c.failed);
            state.setModelLoadProgress(c.progress);
            state.setIsModelLoaded(c.loaded);
            settleLayouts();
            QVERIFY(window.shown("modelLoadedRow") == c.loaded);
            QVERIFY2(scroll->verticalScrollBar()->maximum() == 0 && !scroll->verticalScrollBar()->isVisible(),
                     qPrintable(QStringLiteral("%1: the page is %2 px, the room %3 px")
                                    .arg(c.name)
                                    .arg(scroll->widget()->minimumSizeHint().height())
                                    .arg(viewport->height())));
            QWidget* page = window.find<QWidget>("onboardingPage-model");
            for (QWidget* child : page->findChildren<QWidget*>()) {
                if (!child->isVisible()) {
                    continue;
                }
                const QRect shown(child->mapTo(viewport, QPoint(0, 0)), child->size());
                QVERIFY2(
                    viewport->rect().contains(shown),
                    qPrintable(QStringLiteral("%1: %2 %3 at %4,%5 %6x%7 cut")
                                   .arg(c.name, QLatin1String(child->metaObject()->className()), child->objectName())
                                   .arg(shown.x())
                                   .arg(shown.y())
                                   .arg(shown.width())
                                   .arg(shown.height())));
            }
            auto* symbol = page->findChild<QLabel*>("onboardingSymbol");
            const QRect symbolRect(symbol->mapTo(window.view, QPoint(0, 0)), symbol->size());
            QVERIFY2(symbolRect.top() >= dots.bottom() + 12,
                     qPrintable(QStringLiteral("%1: page %4 px, symbol at %2, dots end at %3")
                                    .arg(c.name)
                                    .arg(symbolRect.top())
                                    .arg(dots.bottom())
                                    .arg(page->height())));
        }
    }

    void grantsGivenBeforeOpeningLetThroughAtOnce() {
        SettingsStore store(home.filePath("config/Quillmic/granted.json"));
        AppState state(store);
        Grants grants(true, Status::Authorized);
        Window window(state, grants.service.get());
        QVERIFY(QTest::qWaitForWindowExposed(&window.host));
        window.clickNext();
        QCOMPARE(window.view->step(), Step::microphone);
        QVERIFY(window.nextButton()->isEnabled());
        QVERIFY(window.shown("microphoneGrantedRow"));
        window.clickNext();
        QVERIFY(window.nextButton()->isEnabled());
        QVERIFY(window.shown("accessibilityGrantedRow"));
        // A grant withdrawn later holds the user back again at the next tick.
        grants.trust->trusted = false;
        QTRY_VERIFY_WITH_TIMEOUT(!window.nextButton()->isEnabled(), 4000);
        QVERIFY(window.shown("openAccessibilitySettingsButton"));
    }
};

QTEST_MAIN(OnboardingViewTest)
#include "OnboardingViewTest.moc"
