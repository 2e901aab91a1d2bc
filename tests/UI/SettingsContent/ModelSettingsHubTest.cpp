// The Model tab against the real speech service: choosing a card downloads the crafted model from the loopback
// hub and loads it, and the tab follows the load from progress to ready.

#include "../../support/HubServerProcess.h"
#include "../../support/TestHome.h"

#include "App/AppState.h"
#include "Models/WhisperModel.h"
#include "Platform/SettingsStore.h"
#include "Services/TranscriptionService.h"
#include "UI/Controls/ProgressSpinner.h"
#include "UI/Settings/ModelCard.h"
#include "UI/Settings/ModelSettingsView.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class ModelSettingsHubTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void choosingACardStoresAndLoadsIt() {
        QTemporaryDir home;
        QVERIFY(TestHome::use(home));
        const QString served = home.filePath("served");
        QCOMPARE(QProcess::execute(QStringLiteral(WHISPER_FIXTURE),
                                   {"--crafted", served + "/distil-whisper/distil-large-v3"}),
                 0);
        HubServerProcess hub(served.toStdString());
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub.endpoint()));

        const QString settingsPath = home.filePath("config/Quillmic/settings.json");
        SettingsStore store(settingsPath);
        AppState state(store);
        QCOMPARE(state.selectedModel(), WhisperModelCatalog::defaultId);

        ModelSettingsView view(state);
        view.resize(700, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* title = view.findChild<QLabel*>("modelStatusTitle");
        auto* bar = view.findChild<QProgressBar*>("modelLoadProgress");
        QCOMPARE(title->text(), QString("Loading Model..."));
        QVERIFY(!bar->isVisible());
        QCOMPARE(view.cards().size(), 3);
        for (ModelCard* card : view.cards()) {
            QCOMPARE(card->isSelected(), card->model.id == WhisperModelCatalog::defaultId);
        }

        // Recorded while the load reports: the tab redraws before this later connection runs.
        QList<std::pair<double, bool>> seen;
        connect(&state, &AppState::modelLoadProgressChanged, this, [&](double p) {
            seen.append({p, bar->isVisible()});
        });

        auto* small = view.findChild<ModelCard*>(ModelCard::objectNameFor(WhisperModelCatalog::smallestId));
        QVERIFY(small);
        QTest::mouseClick(small, Qt::LeftButton, {}, QPoint(40, 20));
        QCOMPARE(state.selectedModel(), WhisperModelCatalog::smallestId);
        QCOMPARE(SettingsStore(settingsPath).stringValue("selectedModel"), WhisperModelCatalog::smallestId);
        QVERIFY(view.isReloading());
        for (ModelCard* card : view.cards()) {
            QCOMPARE(card->isSelected(), card == small);
            QCOMPARE(card->isLoading(), card == small);
            QCOMPARE(card->findChild<ProgressSpinner*>("modelCardSpinner")->isVisible(), card == small);
        }

        QTRY_VERIFY_WITH_TIMEOUT(state.isModelLoaded(), 120000);
        QVERIFY(!view.isReloading());
        QCOMPARE(state.transcriptionService()->loadedModelName(), WhisperModelCatalog::smallestId);
        QCOMPARE(title->text(), QString("Model Ready"));
        QCOMPARE(view.findChild<QLabel*>("modelStatusModel")->text(), WhisperModelCatalog::smallestId);
        QVERIFY(!bar->isVisible());
        QVERIFY(!small->isLoading());
        // The bar showed from the load's first step above zero until the model was ready.
        QVERIFY(!seen.isEmpty());
        bool barShown = false;
        for (const auto& [progress, visible] : seen) {
            if (progress > 0 && progress < 1) {
                barShown = barShown || visible;
            }
        }
        QVERIFY(barShown);

        // The card of the loaded, selected model does nothing.
        QSignalSpy progress(state.transcriptionService(), &TranscriptionService::loadProgressStream);
        QTest::mouseClick(small, Qt::LeftButton, {}, QPoint(40, 20));
        QTest::qWait(200);
        QCOMPARE(progress.count(), 0);
        QVERIFY(state.isModelLoaded());
        QVERIFY(!view.isReloading());
    }
};

QTEST_MAIN(ModelSettingsHubTest)
#include "ModelSettingsHubTest.moc"
