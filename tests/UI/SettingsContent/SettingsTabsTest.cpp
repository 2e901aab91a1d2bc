// The Vocabulary, About and Model tabs and the acknowledgements sheet, driven like a user on the test desktop,
// with the application's own delegate running so that cross-window requests reach real windows.

#include "../../support/TestHome.h"
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Platform/SettingsStore.h"
#include "Services/UpdaterService.h"
#include "UI/AcknowledgementsView.h"
#include "UI/Settings/AboutView.h"
#include "UI/Settings/ModelSettingsView.h"
#include "UI/Settings/VocabularySettingsView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

class SettingsTabsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    std::unique_ptr<AppDelegate> delegate;

    static QStringList storedVocabulary() {
        return SettingsStore(SettingsStore::standardPath()).stringListValue("customVocabulary");
    }
    template <typename T> static T* child(QWidget& parent, const QString& name) {
        T* found = parent.findChild<T*>(name);
        if (!found) {
            qWarning("no %s", qPrintable(name));
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(TestHome::use(home));
        TestHome::seedSettings(TestHome::trayOnly());
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching();
        QVERIFY(!delegate->onboardingWindow());
    }

    void cleanupTestCase() { delegate.reset(); }

    void vocabularyEditsReachTheStoreAndThePrompt() {
        AppState& state = AppState::shared();
        VocabularySettingsView view(state);
        view.resize(640, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QLineEdit* field = child<QLineEdit>(view, "vocabularyField");
        QToolButton* add = child<QToolButton>(view, "vocabularyAddButton");
        QVERIFY(child<QWidget>(view, "vocabularyEmpty")->isVisible());
        QVERIFY(!add->isEnabled());
        QCOMPARE(state.vocabularyPrompt(), std::nullopt);

        // Blanks only: nothing happens and the field keeps them.
        QTest::keyClicks(field, "   ");
        QVERIFY(!add->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), QString("   "));
        QVERIFY(state.customVocabulary().isEmpty());
        QVERIFY(!SettingsStore(SettingsStore::standardPath()).contains("customVocabulary"));

        QTest::keyClicks(field, "Kubernetes  ");
        QVERIFY(add->isEnabled());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), QString());
        QTest::keyClicks(field, "Quillmic");
        QTest::mouseClick(add, Qt::LeftButton);
        QCOMPARE(storedVocabulary(), (QStringList{"Kubernetes", "Quillmic"}));
        QCOMPARE(state.vocabularyPrompt(), QString("Kubernetes, Quillmic"));
        QTRY_VERIFY(child<QWidget>(view, "vocabularyList") && child<QWidget>(view, "vocabularyList")->isVisible());
        QCOMPARE(view.findChildren<QLabel*>("vocabularyWord").size(), 2);
        QCOMPARE(view.findChildren<QWidget*>("vocabularyDivider").size(), 1);

        // Already listed: the field is cleared, nothing is added; other letter case is a new word.
        QTest::keyClicks(field, "Quillmic");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(field->text(), QString());
        QTest::keyClicks(field, "quillmic");
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(storedVocabulary(), (QStringList{"Kubernetes", "Quillmic", "quillmic"}));

        QTest::mouseClick(child<QToolButton>(view, "vocabularyRemove-0"), Qt::LeftButton);
        QCOMPARE(storedVocabulary(), (QStringList{"Quillmic", "quillmic"}));
        QTest::mouseClick(child<QToolButton>(view, "vocabularyRemove-1"), Qt::LeftButton);
        QCOMPARE(storedVocabulary(), QStringList{"Quillmic"});
        QTRY_COMPARE(view.findChildren<QLabel*>("vocabularyWord").size(), 1);
        QCOMPARE(view.findChildren<QWidget*>("vocabularyDivider").size(), 0);
        QCOMPARE(state.vocabularyPrompt(), QString("Quillmic"));
        QTest::mouseClick(child<QToolButton>(view, "vocabularyRemove-0"), Qt::LeftButton);
        QCOMPARE(storedVocabulary(), QStringList{});
        QCOMPARE(state.vocabularyPrompt(), std::nullopt);
        QTRY_VERIFY(child<QWidget>(view, "vocabularyEmpty") && child<QWidget>(view, "vocabularyEmpty")->isVisible());
    }

    void aboutShowsTheCompiledVersion() {
        AboutView view(UpdaterService::shared());
        view.resize(640, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString shortVersion = QStringLiteral(QUILLMIC_VERSION);
        const QString build = QStringLiteral(QUILLMIC_BUILD_NUMBER);
        QVERIFY(!shortVersion.isEmpty());
        const QString expected = build.isEmpty() || build == shortVersion
                                     ? "Version " + shortVersion
                                     : "Version " + shortVersion + " (" + build + ")";
        QCOMPARE(child<QLabel>(view, "aboutVersion")->text(), expected);
        QCOMPARE(child<QLabel>(view, "aboutName")->text(), QString("Quillmic"));
        // This build declares no feed: no update button, and nothing reaches the updater.
        QCOMPARE(UpdaterService::shared().feedDeclared(), false);
        QVERIFY(!view.findChild<QPushButton*>("aboutCheckForUpdates"));

        AboutView withFeed(UpdaterService::shared(), false, true);
        auto* check = withFeed.findChild<QPushButton*>("aboutCheckForUpdates");
        QVERIFY(check);
        QCOMPARE(check->isEnabled(), UpdaterService::shared().canCheckForUpdates());
    }

    void acknowledgementsOpenAndClose() {
        QWidget window;
        auto* view = new AboutView(UpdaterService::shared(), false, &window);
        window.resize(900, 700);
        view->resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!view->showAcknowledgements());

        for (const bool byReturn : {true, false}) {
            QTest::mouseClick(child<QPushButton>(*view, "aboutAcknowledgements"), Qt::LeftButton);
            QVERIFY(view->showAcknowledgements());
            QPointer<AcknowledgementsView> sheet = view->acknowledgementsSheet();
            QVERIFY(sheet);
            QVERIFY(QTest::qWaitForWindowExposed(sheet));
            QCOMPARE(sheet->size(), AcknowledgementsView::sheetSize);
            QCOMPARE(sheet->findChildren<QWidget*>("acknowledgementsRow").size(),
                     Acknowledgements::libraries().size() + Acknowledgements::models().size());
            QCOMPARE(sheet->findChild<QWidget*>("acknowledgementsModels")
                         ->findChildren<QWidget*>("acknowledgementsRow")
                         .size(),
                     Acknowledgements::models().size());
            if (byReturn) {
                QTest::keyClick(sheet, Qt::Key_Return);
            } else {
                QTest::mouseClick(child<QPushButton>(*sheet, "acknowledgementsDone"), Qt::LeftButton);
            }
            QTRY_VERIFY(!sheet);
            QVERIFY(!view->showAcknowledgements());
            QVERIFY(view->isVisible());
        }
    }

    void restartOnboardingOpensTheOnboardingWindow() {
        AppState& state = AppState::shared();
        const QString model = state.selectedModel();
        QVERIFY(state.onboardingCompleted());
        ModelSettingsView view(state);
        view.resize(640, 800);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTest::mouseClick(child<QPushButton>(view, "restartOnboardingButton"), Qt::LeftButton);
        QVERIFY(!state.onboardingCompleted());
        QCOMPARE(SettingsStore(SettingsStore::standardPath()).boolObject("onboardingCompleted"), false);
        QTRY_VERIFY(delegate->onboardingWindow() && delegate->onboardingWindow()->isVisible());
        QCOMPARE(state.selectedModel(), model);
    }
};

QTEST_MAIN(SettingsTabsTest)
#include "SettingsTabsTest.moc"
