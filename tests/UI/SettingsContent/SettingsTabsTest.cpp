// The Vocabulary, About and Model tabs and the acknowledgements sheet, driven like a user on the test desktop,
// with the application's own delegate running so that cross-window requests reach real windows.

#include "../../support/DarkPalette.h"
#include "../../support/TestHome.h"
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Platform/SettingsStore.h"
#include "Services/UpdaterService.h"
#include "UI/AcknowledgementsView.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Settings/AboutView.h"
#include "UI/Settings/ModelSettingsView.h"
#include "UI/Settings/VocabularySettingsView.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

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

    static int distance(const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    }
    // colour at opacity over an opaque background.
    static QColor over(const QColor& colour, double opacity, const QColor& background) {
        const auto mix = [&](int top, int bottom) { return int(std::lround(top * opacity + bottom * (1 - opacity))); };
        return QColor(mix(colour.red(), background.red()), mix(colour.green(), background.green()),
                      mix(colour.blue(), background.blue()));
    }
    // The colour a widget draws its text in: the pixel that stands out most from the widget's corner.
    static QColor textColour(QWidget* widget) {
        const QImage image = widget->grab().toImage();
        const QColor background = image.pixelColor(0, 0);
        QColor found = background;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (distance(pixel, background) > distance(found, background)) {
                    found = pixel;
                }
            }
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

    void aVastVocabularyIsShownABatchAtATime() {
        AppState& state = AppState::shared();
        QStringList words;
        for (int i = 0; i < 200000; ++i) {
            words.append(QStringLiteral("term%1").arg(i));
        }
        state.setCustomVocabulary(words);
        VocabularySettingsView view(state);
        view.resize(640, 700);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The rows of the list on show (a replaced list lingers hidden until it is deleted).
        const auto shownWords = [&] {
            QStringList shown;
            for (QLabel* word : view.findChildren<QLabel*>("vocabularyWord")) {
                if (word->isVisibleTo(&view)) {
                    shown.append(word->text());
                }
            }
            return shown;
        };
        QCOMPARE(shownWords().size(), 200);

        // Scrolled to the end, the next rows follow; removing one of them removes that word and keeps the rows the
        // user had scrolled to.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        QTRY_COMPARE(shownWords().size(), 400);
        QToolButton* remove = child<QToolButton>(view, "vocabularyRemove-250");
        QTRY_VERIFY(remove->isVisible());
        // Scrolled to once the new rows are laid out.
        QTRY_VERIFY((view.ensureWidgetVisible(remove), !remove->visibleRegion().isEmpty()));
        QTest::mouseClick(remove, Qt::LeftButton);
        QCOMPARE(state.customVocabulary().size(), 199999);
        QVERIFY(!state.customVocabulary().contains(QStringLiteral("term250")));
        QTRY_VERIFY(shownWords().size() >= 400 && !shownWords().contains(QStringLiteral("term250")));
        QCOMPARE(shownWords().at(250), QStringLiteral("term251"));
        state.setCustomVocabulary({});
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

    // The desktop switches to its dark scheme while the About tab is open: the tab takes the dark colours without
    // being rebuilt; the acknowledgements then show their addresses in the secondary text's 62 % and their
    // dividers in the dark hairline.
    void aboutAndAcknowledgementsFollowTheDarkScheme() {
        const QPalette light = QApplication::palette();
        const auto restore = qScopeGuard([&] { QApplication::setPalette(light); });
        QWidget window;
        window.setPalette(Theme::tinted(window.palette()));
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new AboutView(UpdaterService::shared());
        layout->addWidget(view);
        window.resize(760, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* name = child<QLabel>(*view, "aboutName");
        auto* badge = child<CardFrame>(*view, "aboutPrivacyBadge");
        QVERIFY(name && badge);
        QVERIFY(distance(textColour(name), Theme::ink()) < 40);

        QApplication::setPalette(darkDesktopPalette(light));
        const QColor darkText(239, 234, 225);
        QTRY_VERIFY2(distance(textColour(name), darkText) < 40 &&
                         view->palette().color(QPalette::Window).lightness() < 80,
                     qPrintable(textColour(name).name()));
        // Inside the capsule's right end, past its outline and the text: the accent at 16 % over the page.
        const QImage page = view->grab().toImage();
        const qreal ratio = page.devicePixelRatio();
        const QPoint inside = badge->mapTo(view, QPoint(badge->width() - 8, badge->height() / 2));
        const QPoint beside = badge->mapTo(view, QPoint(-6, badge->height() / 2));
        const QColor background = page.pixelColor(beside * ratio);
        QVERIFY2(background.lightness() < 80, qPrintable(background.name()));
        QVERIFY2(distance(page.pixelColor(inside * ratio), over(Theme::amber(), 0.16, background)) < 12,
                 qPrintable(page.pixelColor(inside * ratio).name()));

        QTest::mouseClick(child<QPushButton>(*view, "aboutAcknowledgements"), Qt::LeftButton);
        QPointer<AcknowledgementsView> sheet = view->acknowledgementsSheet();
        QVERIFY(sheet);
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        const QList<QLabel*> links = sheet->findChildren<QLabel*>("acknowledgementsLink");
        QVERIFY(!links.isEmpty());
        const QColor card = Theme::cardFill(Theme::ColorScheme::dark);
        const QColor address = textColour(links.first());
        QVERIFY2(std::abs(address.lightness() - over(darkText, 0.62, card).lightness()) < 24,
                 qPrintable(address.name() + " over " + card.name()));
        const QList<QFrame*> dividers = sheet->findChildren<QFrame*>("acknowledgementsDivider");
        QVERIFY(dividers.size() > 1);
        // The first divider lies under the header, on the sheet's own background; the next between two rows.
        const QImage drawnSheet = sheet->grab().toImage();
        for (QFrame* divider : {dividers.at(0), dividers.at(1)}) {
            const QPoint at = divider->mapTo(sheet, QPoint(divider->width() / 2, 0)) * drawnSheet.devicePixelRatio();
            QVERIFY(drawnSheet.rect().contains(at));
            const QColor drawn = drawnSheet.pixelColor(at);
            QVERIFY2(drawn.lightness() < 100 && distance(drawn, Theme::hair()) > 200, qPrintable(drawn.name()));
        }
        sheet->close();
        QTRY_VERIFY(!sheet);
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
