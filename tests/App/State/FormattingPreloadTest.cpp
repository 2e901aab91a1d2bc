// The settings preload the formatting model through the real language-model service and a loopback hub.

#include "../../support/TestHome.h"
#include "App/AppState.h"
#include "FixtureModel.h"
#include "HubServerProcess.h"
#include "Platform/SettingsStore.h"
#include "Services/LocalLLMService.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class FormattingPreloadTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<HubServerProcess> hub;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(TestHome::use(dir));
        const std::filesystem::path root = dir.path().toStdString();
        qm::llm::test::writeFixtureModel(root / "served/org/first", {});
        qm::llm::test::writeFixtureModel(root / "served/org/second", {});
        hub = std::make_unique<HubServerProcess>(root / "served");
        qputenv("HF_ENDPOINT", QByteArray::fromStdString(hub->endpoint()));
        qputenv("HF_HUB_CACHE", QByteArray::fromStdString((root / "cache").string()));
        qputenv("NO_PROXY", "*");
    }

    void cleanupTestCase() { hub.reset(); }

    void preloadsWhenSwitchedOnOrItsModelChanges() {
        SettingsStore store(dir.filePath(QStringLiteral("config/Quillmic/settings.json")));
        AppState state(store);
        LocalLLMService* llm = state.localLLMService();
        state.setFormattingEnabled(false);
        QCoreApplication::processEvents();
        QSignalSpy loads(llm, &LocalLLMService::loadProgressStream);

        // Off: choosing a model loads nothing.
        state.setFormattingModelId(QStringLiteral("org/first"));
        QCoreApplication::processEvents();
        QCOMPARE(loads.size(), 0);

        state.setFormattingEnabled(true);
        QTRY_COMPARE_WITH_TIMEOUT(llm->loadedModelId(), std::optional<QString>(QStringLiteral("org/first")), 20000);
        QTRY_VERIFY(!llm->isLoading());

        state.setFormattingModelId(QStringLiteral("org/second"));
        QTRY_COMPARE_WITH_TIMEOUT(llm->loadedModelId(), std::optional<QString>(QStringLiteral("org/second")), 20000);
        QTRY_VERIFY(!llm->isLoading());

        // Switching off keeps the model, and a choice made while off waits for the next switch on.
        state.setFormattingEnabled(false);
        loads.clear();
        state.setFormattingModelId(QStringLiteral("org/first"));
        QCoreApplication::processEvents();
        QCOMPARE(loads.size(), 0);
        QCOMPARE(llm->loadedModelId(), std::optional<QString>(QStringLiteral("org/second")));
    }
};

QTEST_MAIN(FormattingPreloadTest)
#include "FormattingPreloadTest.moc"
