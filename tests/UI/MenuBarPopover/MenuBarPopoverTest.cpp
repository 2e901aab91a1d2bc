#include "../../support/TestHome.h"
#include "X11WindowProbe.h"

#include "App/AppDelegate.h"
#include "Platform/ScreenInfo.h"
#include "Platform/fake/FakeStatusItem.h"
#include "UI/MenuBarView.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class MenuBarPopoverTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    std::unique_ptr<AppDelegate> delegate;
    FakeStatusItem* item = nullptr;

    QRect screen() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
    bool open() {
        QTest::qWait(300); // past the guard against the click that closed it
        item->click();
        return QTest::qWaitForWindowExposed(delegate->popover());
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(TestHome::use(home));
        // Only the popover on screen.
        TestHome::seedSettings(TestHome::trayOnly());
        auto fake = std::make_unique<FakeStatusItem>();
        item = fake.get();
        delegate = std::make_unique<AppDelegate>(std::move(fake), ScreenInfo::createDefault());
        delegate->applicationDidFinishLaunching();
        QVERIFY(delegate->popover()->findChild<MenuBarView*>());
    }
    void cleanupTestCase() { delegate.reset(); }

    void opensUnderTheIconInsideTheScreen_data() {
        QTest::addColumn<QRect>("icon");
        const QRect s = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::newRow("in the middle of the top edge") << QRect(s.center().x(), s.top(), 22, 22);
        QTest::newRow("at the right edge") << QRect(s.right() - 21, s.top(), 22, 22);
        QTest::newRow("at the left edge") << QRect(s.left(), s.top(), 22, 22);
    }
    void opensUnderTheIconInsideTheScreen() {
        QFETCH(QRect, icon);
        item->fakeGeometry = icon;
        QVERIFY(open());
        QWidget* popover = delegate->popover();
        const QRect frame = popover->geometry();
        QVERIFY2(
            screen().contains(frame),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())));
        QCOMPARE(frame.top(), icon.bottom() + 1);
        QCOMPARE(frame.width(), 320);
        QVERIFY(frame.height() >= 420);
        // Under the icon: centred on it where the screen allows, the icon always within its width.
        QVERIFY(frame.left() <= icon.center().x() && icon.center().x() <= frame.right());
        popover->close();
    }

    // Frameless, so the edge is the popover's own hairline on every side, as the X server shows it.
    void outlinedWithTheHairline() {
        item->fakeGeometry = QRect(screen().center().x(), screen().top(), 22, 22);
        QVERIFY(open());
        QWidget* popover = delegate->popover();
        X11WindowProbe x11;
        QVERIFY(x11.isOpen());
        QImage shown;
        QTRY_VERIFY((shown = x11.grab(popover->winId()), !shown.isNull()));
        const int w = shown.width();
        const int h = shown.height();
        for (const QPoint at : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
            QTRY_COMPARE((shown = x11.grab(popover->winId()), QColor(shown.pixel(at))), Theme::hair());
        }
        QCOMPARE(QColor(shown.pixel(w / 2, 2)), Theme::paper());
        popover->close();
    }

    // Where a compositing manager runs, the popover keeps a margin for its soft shadow: the content stays where it
    // was and the window beneath is shaded around it, not blacked out; without one the window is the content alone.
    void shadowedOnlyWithACompositor() {
        const QString compositor = QStandardPaths::findExecutable(QStringLiteral("xcompmgr"));
        if (compositor.isEmpty()) {
            QSKIP("xcompmgr is not installed (scripts/setup installs it)");
        }
        X11WindowProbe x11;
        QVERIFY(x11.isOpen());
        QVERIFY(!x11.selectionOwned("_NET_WM_CM_S0"));
        item->fakeGeometry = QRect(screen().center().x(), screen().top(), 22, 22);
        QWidget behind(nullptr, Qt::FramelessWindowHint);
        behind.setAutoFillBackground(true);
        QPalette white = behind.palette();
        white.setColor(QPalette::Window, Qt::white);
        behind.setPalette(white);
        behind.setGeometry(screen().center().x() - 300, screen().top(), 600, 620);
        behind.show();
        QVERIFY(QTest::qWaitForWindowExposed(&behind));
        QWidget* popover = delegate->popover();
        const auto contentFrame = [&] {
            auto* view = popover->findChild<MenuBarView*>();
            return QRect(view->mapToGlobal(QPoint(0, 0)), view->size());
        };

        QVERIFY(open());
        const QRect content = contentFrame();
        QCOMPARE(popover->geometry(), content);
        popover->close();

        QProcess xcompmgr;
        xcompmgr.start(compositor, {});
        QVERIFY(xcompmgr.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return x11.selectionOwned("_NET_WM_CM_S0"); }, 10000));
        QTRY_VERIFY(open());
        QVERIFY(popover->geometry().contains(content.adjusted(-8, -8, 8, 8)));
        QCOMPARE(contentFrame(), content);
        const QPoint below(content.center().x(), content.bottom() + 4);
        QTRY_VERIFY2(x11.screenPixel(below).lightness() < 245 && x11.screenPixel(below).lightness() > 150,
                     qPrintable(x11.screenPixel(below).name()));
        // The edge itself is still the content's hairline, and its inside the popover's surface.
        QTRY_COMPARE(x11.screenPixel(QPoint(content.center().x(), content.top() + 2)), Theme::paper());
        popover->close();

        xcompmgr.terminate();
        QVERIFY(xcompmgr.waitForFinished(5000));
        QVERIFY(QTest::qWaitFor([&] { return !x11.selectionOwned("_NET_WM_CM_S0"); }, 10000));
        QVERIFY(open());
        QCOMPARE(popover->geometry(), content);
        popover->close();
    }

    void escapeClosesIt() {
        item->fakeGeometry = QRect(screen().right() - 21, screen().top(), 22, 22);
        QVERIFY(open());
        QWidget* popover = delegate->popover();
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : popover;
        QTest::keyClick(target, Qt::Key_Escape);
        QTRY_VERIFY(!popover->isVisible());
    }

    void aClickOutsideClosesIt() {
        QVERIFY(open());
        QWidget* popover = delegate->popover();
        // Below and left of the popover, on the desktop.
        QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(-40, popover->height() + 40));
        QTRY_VERIFY(!popover->isVisible());
        // A click inside leaves it open.
        QVERIFY(open());
        QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(160, 30));
        QTest::qWait(200);
        QVERIFY(popover->isVisible());
        popover->close();
    }
};

QTEST_MAIN(MenuBarPopoverTest)
#include "MenuBarPopoverTest.moc"
