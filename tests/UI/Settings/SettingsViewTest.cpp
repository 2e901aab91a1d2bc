#include "UI/SettingsView.h"
#include "../../support/TestHome.h"
#include "App/AppState.h"
#include "Platform/SettingsStore.h"
#include "Services/L10n.h"
#include "UI/Theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class SettingsViewTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<AppState> state;

    std::unique_ptr<SettingsView> shownView(int tab) {
        auto view = std::make_unique<SettingsView>(*state, tab);
        view->resize(860, 600);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) {
            return nullptr;
        }
        return view;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(TestHome::use(home));
        Theme::applyApplicationStyle(*qApp);
        store = std::make_unique<SettingsStore>(home.filePath("config/Quillmic/settings.json"));
        state = std::make_unique<AppState>(*store);
    }

    void cleanupTestCase() {
        state.reset();
        store.reset();
    }

    void sidebarOrderAndTitles() {
        QList<int> ids;
        QStringList titles;
        for (const SettingsView::SidebarItem& item : SettingsView::sidebarItems()) {
            ids << item.id;
            titles << item.title;
        }
        QCOMPARE(ids, (QList<int>{7, 5, 0, 1, 2, 6, 3, 4}));
        QCOMPARE(titles, (QStringList{"General", "Formatting", "Model", "Vocabulary", "Shortcuts", "Audio",
                                      "Permissions", "About"}));
    }

    void eachRowShowsItsPane_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("view");
        QTest::newRow("general") << 7 << "GeneralSettingsView";
        QTest::newRow("formatting") << 5 << "FormattingSettingsView";
        QTest::newRow("model") << 0 << "ModelSettingsView";
        QTest::newRow("vocabulary") << 1 << "VocabularySettingsView";
        QTest::newRow("shortcuts") << 2 << "ShortcutSettingsView";
        QTest::newRow("audio") << 6 << "AudioSettingsView";
        QTest::newRow("permissions") << 3 << "PermissionsSettingsView";
        QTest::newRow("about") << 4 << "AboutView";
    }
    void eachRowShowsItsPane() {
        QFETCH(int, tab);
        QFETCH(QString, view);
        const auto settings = shownView(SettingsView::generalTab);
        QVERIFY(settings);
        QAbstractButton* row = settings->findChild<QAbstractButton*>(QStringLiteral("settingsTab%1").arg(tab));
        QVERIFY(row);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(settings->selectedTab(), tab);
        QCOMPARE(settings->pane()->objectName(), view);
        QVERIFY(settings->pane()->isVisible());
        QCOMPARE(settings->findChildren<QWidget*>(view).size(), 1);
        for (const SettingsView::SidebarItem& item : SettingsView::sidebarItems()) {
            QCOMPARE(settings->sidebarRow(item.id)->isChecked(), item.id == tab);
        }
        // The same row again keeps the pane and the highlight.
        QWidget* pane = settings->pane();
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(settings->pane(), pane);
        QVERIFY(row->isChecked());
    }

    void switchingBackBuildsTheTabAnew() {
        const auto settings = shownView(SettingsView::audioTab);
        QVERIFY(settings);
        QPointer<QWidget> first = settings->pane();
        QTest::mouseClick(settings->sidebarRow(SettingsView::generalTab), Qt::LeftButton);
        QTest::mouseClick(settings->sidebarRow(SettingsView::audioTab), Qt::LeftButton);
        QVERIFY(settings->pane() != first.data());
        QTRY_VERIFY(first.isNull());
    }

    void anUnknownTabShowsGeneralWithNoRowHighlighted() {
        const auto settings = shownView(42);
        QVERIFY(settings);
        QCOMPARE(settings->pane()->objectName(), "GeneralSettingsView");
        for (QAbstractButton* row : settings->findChildren<QAbstractButton*>(QRegularExpression("^settingsTab"))) {
            QVERIFY(!row->isChecked());
        }
    }

    void sidebarKeepsItsWidthAndTheContentItsMinimum() {
        const auto settings = shownView(SettingsView::generalTab);
        QVERIFY(settings);
        QWidget* sidebar = settings->findChild<QWidget*>("settingsSidebar");
        for (const QSize& size : {QSize(760, 480), QSize(1300, 800)}) {
            settings->resize(size);
            QTRY_COMPARE(settings->size(), size);
            QCOMPARE(sidebar->width(), 220);
        }
        QCOMPARE(settings->minimumSizeHint().expandedTo(settings->minimumSize()), QSize(760, 480));
    }

    void selectedRowIsALightTitleOnADarkPill_data() {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("sidebar");
        QTest::addColumn<QColor>("pill");
        QTest::addColumn<QColor>("title");
        QTest::newRow("light") << QColor() << Theme::paper() << Theme::ink() << Theme::ink();
        QTest::newRow("dark") << QColor(30, 30, 30) << Theme::ink() << Theme::inkSoft() << QColor(239, 234, 225);
    }
    void selectedRowIsALightTitleOnADarkPill() {
        QFETCH(QColor, window);
        QFETCH(QColor, sidebar);
        QFETCH(QColor, pill);
        QFETCH(QColor, title);
        // The desktop's scheme, as the application finds it at start.
        const QPalette desktop = QApplication::palette();
        const auto restore = qScopeGuard([&] {
            QApplication::setPalette(desktop);
            Theme::applyApplicationStyle(*qApp);
        });
        if (window.isValid()) {
            QPalette dark = desktop;
            dark.setColor(QPalette::Window, window);
            QApplication::setPalette(dark);
            Theme::applyApplicationStyle(*qApp);
        }
        const auto settings = shownView(SettingsView::generalTab);
        QVERIFY(settings);
        QAbstractButton* selected = settings->sidebarRow(SettingsView::generalTab);
        QAbstractButton* other = settings->sidebarRow(SettingsView::aboutTab);
        const QImage image = settings->grab().toImage();
        const auto at = [&](QAbstractButton* row, QPoint point) {
            return QColor(image.pixel(row->mapTo(settings.get(), point)));
        };
        // Right of the title, inside the pill: the pill's fill, the sidebar's beside it.
        const QPoint inside(selected->width() - 12, selected->height() / 2);
        QCOMPARE(at(selected, inside), pill);
        QCOMPARE(at(other, inside), sidebar);
        // The accent marker at the leading edge.
        QVERIFY(at(selected, QPoint(4, selected->height() / 2)).red() > 190);
        // The unselected title's ink: the pixel of its glyphs farthest from the sidebar's colour.
        QColor farthest = sidebar;
        const auto distance = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        };
        for (int x = 40; x < other->width() - 20; ++x) {
            for (int y = 0; y < other->height(); ++y) {
                const QColor pixel = at(other, QPoint(x, y));
                if (distance(pixel, sidebar) > distance(farthest, sidebar)) {
                    farthest = pixel;
                }
            }
        }
        QVERIFY2(distance(farthest, title) < 40, qPrintable(farthest.name()));
        // The sidebar's divider is the scheme's hairline over the window: light hair only in the light scheme.
        QWidget* divider = settings->findChild<QWidget*>("sidebarDivider");
        QVERIFY(divider);
        const QColor line = QColor(image.pixel(divider->mapTo(settings.get(), QPoint(0, divider->height() / 2))));
        const QColor expected = window.isValid() ? QColor(255, 255, 255, 31) : Theme::hair();
        const QColor beneath = QColor(image.pixel(divider->mapTo(settings.get(), QPoint(3, divider->height() / 2))));
        const auto blend = [&](int over, int under) {
            return (over * expected.alpha() + under * (255 - expected.alpha())) / 255;
        };
        const QColor shown(blend(expected.red(), beneath.red()), blend(expected.green(), beneath.green()),
                           blend(expected.blue(), beneath.blue()));
        QVERIFY2(distance(line, shown) < 12, qPrintable(line.name() + " " + shown.name()));
    }
};

QTEST_MAIN(SettingsViewTest)
#include "SettingsViewTest.moc"
