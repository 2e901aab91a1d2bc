#include "SettingsTestHome.h"

#include "X11WindowProbe.h"

#include "Platform/fake/FakeAccessibilityTrust.h"
#include "Services/PermissionsService.h"
#include "UI/PermissionHelpWindow.h"
#include "UI/Settings/PermissionRow.h"
#include "UI/Settings/PermissionsSettingsView.h"

#include <QCursor>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

class PermissionsSettingsViewTest : public QObject {
    Q_OBJECT
private:
    SettingsTestHome world;
    std::unique_ptr<PermissionsSettingsView> view;
    QList<PermissionsService::Grant> explained;

    PermissionsService& service() const { return *world.state->permissionsService(); }
    static int distance(const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    }
    static bool showsGranted(PermissionRow* row) {
        return row->grantedLabel()->isVisible() && !row->grantButton()->isVisible();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(world.setUp());
        // No sound settings program is installed on the test desktop: the grant shows our explanation.
        service().setExplanationPresenter(
            [this](PermissionsService::Grant grant, const QString&) { explained << grant; });
    }
    void cleanupTestCase() {
        view.reset();
        world.tearDown();
    }

    void init() {
        view = std::make_unique<PermissionsSettingsView>(*world.state);
        view->resize(640, 480);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    }

    void rowsFollowTheGrants() {
        service().setMicrophoneGranted(true);
        service().setAccessibilityGranted(true);
        QVERIFY(showsGranted(view->microphoneRow()));
        QVERIFY(showsGranted(view->accessibilityRow()));
        service().setMicrophoneGranted(false);
        QVERIFY(!showsGranted(view->microphoneRow()));
        QVERIFY(view->microphoneRow()->grantButton()->isVisible());
        QVERIFY(showsGranted(view->accessibilityRow()));
        QCOMPARE(view->microphoneRow()->grantButton()->text(), "Grant");
    }

    void microphoneGrantOpensTheSoundSettings() {
        service().setMicrophoneGranted(false);
        explained.clear();
        QTest::mouseClick(view->microphoneRow()->grantButton(), Qt::LeftButton);
        QCOMPARE(explained, QList<PermissionsService::Grant>{PermissionsService::Grant::Microphone});
    }

    void refreshReadsBothGrantsAgain() {
        // The test desktop's session has a sound server with microphones, XTEST and XInput 2.
        service().setMicrophoneGranted(false);
        service().setAccessibilityGranted(false);
        QVERIFY(!showsGranted(view->microphoneRow()));
        QVERIFY(!showsGranted(view->accessibilityRow()));
        explained.clear();
        QTest::mouseClick(view->findChild<QPushButton*>("refreshPermissionsButton"), Qt::LeftButton);
        QTRY_VERIFY(service().microphoneGranted());
        QTRY_VERIFY(service().accessibilityGranted());
        QVERIFY(showsGranted(view->microphoneRow()));
        QVERIFY(showsGranted(view->accessibilityRow()));
    }

    // "Granted" carries a tick in a filled circle, and Refresh Status keeps its symbol and text off its border.
    void grantedSymbolAndRefreshButtonAreDrawnWhole() {
        service().setMicrophoneGranted(true);
        auto* tick = view->microphoneRow()->grantedLabel()->findChild<QLabel*>("grantedSymbol");
        QVERIFY(tick && tick->isVisible());
        const QImage symbol = tick->grab().toImage();
        int green = 0;
        for (int y = 0; y < symbol.height(); ++y) {
            for (int x = 0; x < symbol.width(); ++x) {
                green += distance(symbol.pixelColor(x, y), Theme::systemGreen()) < 60 ? 1 : 0;
            }
        }
        // A filled disc with the tick cut out covers over a third of its square; a bare tick about a sixth.
        QVERIFY2(green * 3 > symbol.width() * symbol.height(),
                 qPrintable(QStringLiteral("%1 of %2 pixels green").arg(green).arg(symbol.width() * symbol.height())));

        auto* refresh = view->findChild<QPushButton*>("refreshPermissionsButton");
        const QImage button = refresh->grab().toImage();
        const qreal ratio = button.devicePixelRatio();
        // The symbol and the text are drawn in ink on the light button; its border is a light hairline.
        const auto inkColumn = [&](int x) {
            for (int y = button.height() / 4; y < button.height() * 3 / 4; ++y) {
                if (button.pixelColor(x, y).lightness() < 110) {
                    return true;
                }
            }
            return false;
        };
        int left = 0;
        while (left < button.width() && !inkColumn(left)) {
            ++left;
        }
        int right = button.width() - 1;
        while (right > left && !inkColumn(right)) {
            --right;
        }
        QVERIFY2(left / ratio >= 8 && (button.width() - 1 - right) / ratio >= 8,
                 qPrintable(QStringLiteral("ink from %1 to %2 of %3 px").arg(left).arg(right).arg(button.width())));
    }

    // In a session without key access a refresh reads the trust without the explanation window the Grant button
    // opens; the window opens centred on the pointer's screen, inside it, wherever the pointer is.
    void refreshNeverPromptsAndGrantExplains() {
        PermissionsService::setSessionTrust(std::make_unique<FakeAccessibilityTrust>(false));
        const auto restore = qScopeGuard([] {
            PermissionsService::setSessionTrust(nullptr);
            delete PermissionHelpWindow::current();
        });
        const auto explanationShown = [] {
            return PermissionHelpWindow::current() && PermissionHelpWindow::current()->isVisible();
        };
        QVERIFY(!explanationShown());
        service().setAccessibilityGranted(true);
        QTest::mouseClick(view->findChild<QPushButton*>("refreshPermissionsButton"), Qt::LeftButton);
        QTRY_VERIFY(!service().accessibilityGranted());
        QTest::qWait(200);
        QVERIFY(!explanationShown());

        X11WindowProbe x11;
        QVERIFY(x11.isOpen());
        // Near the bottom-right corner of the 1440 × 900 screen, where a window placed at the pointer would hang off.
        x11.movePointer({1430, 890});
        QTRY_COMPARE(QCursor::pos(), QPoint(1430, 890));
        QTest::mouseClick(view->accessibilityRow()->grantButton(), Qt::LeftButton);
        QTRY_VERIFY(explanationShown());
        PermissionHelpWindow* window = PermissionHelpWindow::current();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // On X11 it names what the X server lacks and how to turn it on, not another session.
        QVERIFY2(window->stepsText().contains("XTEST") && window->stepsText().contains("-extension XTEST") &&
                     !window->stepsText().contains("Wayland"),
                 qPrintable(window->stepsText()));
        const QRect screen = QGuiApplication::screenAt({1430, 890})->availableGeometry();
        QTRY_VERIFY(x11.geometry(window->winId()).isValid());
        const QRect shown = x11.geometry(window->winId());
        QVERIFY2(
            screen.contains(shown),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        QVERIFY((shown.center() - screen.center()).manhattanLength() < 80);
    }
};

QTEST_MAIN(PermissionsSettingsViewTest)
#include "PermissionsSettingsViewTest.moc"
