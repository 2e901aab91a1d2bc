// The settings window's looks that can be measured, read from the pixels it draws on the test desktop, in the
// light scheme and in the dark scheme a desktop hands the application: one surface behind every tab, one card,
// switches at the trailing end of their rows, disabled controls muted yet readable, visible edges in the dark.

#include "../../support/DarkPalette.h"
#include "../../support/PixelContrast.h"
#include "SettingsTestHome.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Settings/ModelCard.h"
#include "UI/Settings/SettingRow.h"
#include "UI/Settings/ToggleSwitch.h"
#include "UI/SettingsView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <cmath>
#include <memory>

namespace {

int distance(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

QString describe(const QColor& colour) {
    return colour.name();
}

} // namespace

class SettingsLooksTest : public QObject {
    Q_OBJECT
private:
    SettingsTestHome world;
    QPalette desktop;

    // The settings view on the tab, in the scheme; the palette goes back to the desktop's at the end of the test.
    std::unique_ptr<SettingsView> shownView(int tab, bool dark) {
        QApplication::setPalette(dark ? darkDesktopPalette(desktop) : desktop);
        Theme::applyApplicationStyle(*qApp);
        auto view = std::make_unique<SettingsView>(*world.state, tab);
        view->resize(900, 760);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get())) {
            return nullptr;
        }
        QTest::qWait(50);
        return view;
    }
    static QRect rectIn(QWidget* widget, QWidget* window) {
        return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
    }
    static void addSchemes() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    // A disabled control on the surface: no fill of its own, and its text or symbol at least 3:1 against it.
    void checkDisabledLook(QWidget* control, QWidget* window, Theme::ColorScheme scheme) {
        QVERIFY(control && control->isVisible() && !control->isEnabled());
        const QImage image = window->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QRect area(rectIn(control, window).topLeft() * ratio, control->size() * ratio);
        const QColor surface = Theme::surface(scheme);
        const QColor inside = PixelContrast::commonest(image, area);
        QVERIFY2(distance(inside, surface) <= 4,
                 qPrintable(control->objectName() + " is filled with " + describe(inside)));
        const double contrast = PixelContrast::inkContrast(image, area, surface);
        QVERIFY2(contrast >= 3, qPrintable(control->objectName() + QStringLiteral(": %1:1").arg(contrast, 0, 'f', 2)));
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(world.setUp());
        desktop = QApplication::palette();
    }
    void cleanup() {
        QApplication::setPalette(desktop);
        Theme::applyApplicationStyle(*qApp);
    }
    void cleanupTestCase() { world.tearDown(); }

    void oneSurfaceOneCardSwitchesAtTheEnd_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<bool>("dark");
        for (const SettingsView::SidebarItem& item : SettingsView::sidebarItems()) {
            for (const bool dark : {false, true}) {
                QTest::newRow(qPrintable(item.title + (dark ? " dark" : " light"))) << item.id << dark;
            }
        }
    }
    void oneSurfaceOneCardSwitchesAtTheEnd() {
        QFETCH(int, tab);
        QFETCH(bool, dark);
        const auto view = shownView(tab, dark);
        QVERIFY(view);
        const Theme::ColorScheme scheme = dark ? Theme::ColorScheme::dark : Theme::ColorScheme::light;
        const QImage image = view->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const auto pixel = [&](QWidget* widget, QPoint at) {
            return image.pixelColor(widget->mapTo(view.get(), at) * ratio);
        };

        // The page's top margin and the sidebar's foot: both the one surface.
        QWidget* pane = view->pane();
        QWidget* sidebar = view->findChild<QWidget*>("settingsSidebar");
        QVERIFY(pane && sidebar);
        for (const QColor shown :
             {pixel(pane, {8, 8}), pixel(pane, {pane->width() / 2, 8}), pixel(sidebar, {8, sidebar->height() - 8})}) {
            QVERIFY2(distance(shown, Theme::surface(scheme)) <= 2, qPrintable(describe(shown)));
        }

        // Every card shows the card fill just inside its outline.
        QList<QWidget*> cards;
        for (SettingRow* row : pane->findChildren<SettingRow*>()) {
            cards << row;
        }
        for (CardFrame* frame : pane->findChildren<CardFrame*>()) {
            if (frame->isCard()) {
                cards << frame;
            }
        }
        for (ModelCard* card : pane->findChildren<ModelCard*>()) {
            if (!card->isSelected()) {
                cards << card;
            }
        }
        for (QWidget* card : std::as_const(cards)) {
            if (!card->isVisible()) {
                continue;
            }
            const QColor fill = pixel(card, {4, card->height() / 2});
            QVERIFY2(distance(fill, Theme::cardFill(scheme)) <= 3,
                     qPrintable(card->objectName() + " " + describe(fill)));
        }

        // A switch ends its row: no text of the row to its right.
        for (ToggleSwitch* toggle : pane->findChildren<ToggleSwitch*>()) {
            if (!toggle->isVisible()) {
                continue;
            }
            const QRect at = rectIn(toggle, view.get());
            QVERIFY2(distance(pixel(toggle, {at.width() / 2, at.height() / 2}), Theme::surface(scheme)) > 0,
                     "the switch is not drawn");
            for (QLabel* label : toggle->parentWidget()->findChildren<QLabel*>()) {
                const QRect text = rectIn(label, view.get());
                if (!label->isVisible() || label->text().isEmpty() || text.bottom() < at.top() ||
                    text.top() > at.bottom()) {
                    continue;
                }
                QVERIFY2(text.right() < at.left(),
                         qPrintable(QStringLiteral("\"%1\" right of its switch").arg(label->text())));
            }
        }
    }

    void disabledControlsStayReadable_data() { addSchemes(); }
    void disabledControlsStayReadable() {
        QFETCH(bool, dark);
        const Theme::ColorScheme scheme = dark ? Theme::ColorScheme::dark : Theme::ColorScheme::light;
        {
            // The Globe preset, which an X11 session cannot catch.
            const auto view = shownView(SettingsView::shortcutsTab, dark);
            QVERIFY(view);
            checkDisabledLook(view->pane()->findChild<QAbstractButton*>("presetButton0"), view.get(), scheme);
        }
        {
            // The plus button beside the empty entry field.
            const auto view = shownView(SettingsView::vocabularyTab, dark);
            QVERIFY(view);
            checkDisabledLook(view->pane()->findChild<QWidget*>("vocabularyAddButton"), view.get(), scheme);
        }
        {
            // The bordered button, disabled.
            const auto view = shownView(SettingsView::permissionsTab, dark);
            QVERIFY(view);
            auto* refresh = view->pane()->findChild<QPushButton*>("refreshPermissionsButton");
            QVERIFY(refresh);
            refresh->setEnabled(false);
            QTest::qWait(50);
            checkDisabledLook(refresh, view.get(), scheme);
        }
    }

    // In the dark scheme the entry field and the About tab's ink tile keep a visible edge on the ink surface.
    void darkEdgesShow() {
        {
            const auto view = shownView(SettingsView::vocabularyTab, true);
            QVERIFY(view);
            auto* field = view->pane()->findChild<QLineEdit*>("vocabularyField");
            QVERIFY(field);
            const QImage image = view->grab().toImage();
            const QPoint edge = field->mapTo(view.get(), QPoint(0, field->height() / 2)) * image.devicePixelRatio();
            const double contrast =
                PixelContrast::ratio(image.pixelColor(edge), Theme::surface(Theme::ColorScheme::dark));
            QVERIFY2(contrast >= 1.5, qPrintable(QString::number(contrast)));
        }
        {
            const auto view = shownView(SettingsView::aboutTab, true);
            QVERIFY(view);
            QWidget* tile = view->pane()->findChild<QWidget*>("aboutLogo");
            QVERIFY(tile);
            const QImage image = view->grab().toImage();
            const qreal ratio = image.devicePixelRatio();
            // Along the tile's left side, where no bar is: the rim stands out from the surface around it.
            const QRect side(tile->mapTo(view.get(), QPoint(0, 40)) * ratio, QSize(3, 20) * ratio);
            const double contrast = PixelContrast::inkContrast(image, side, Theme::surface(Theme::ColorScheme::dark));
            QVERIFY2(contrast >= 1.5, qPrintable(QString::number(contrast)));
        }
    }
};

QTEST_MAIN(SettingsLooksTest)
#include "SettingsLooksTest.moc"
