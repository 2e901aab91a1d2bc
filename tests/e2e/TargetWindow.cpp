#include "TargetWindow.h"

#include "XTestKeyboard.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>

#include <xcb/xcb.h>

TargetWindow::TargetWindow(const QByteArray& windowClass) {
    setWindowTitle(QStringLiteral("Quillmic e2e target"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(&field);
    resize(480, 80);
    move(200, 200);
    if (windowClass.isEmpty()) {
        return;
    }
    // Qt names the window after the test binary; set before the window is mapped, the class is what the app reads.
    if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        const QByteArray wmClass = windowClass.toLower() + '\0' + windowClass + '\0';
        xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, xcb_window_t(winId()), XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, uint32_t(wmClass.size()), wmClass.constData());
        xcb_flush(x11->connection());
    }
}

bool TargetWindow::focusField() {
    show();
    raise();
    activateWindow();
    if (!QTest::qWaitForWindowExposed(this, 10000)) {
        qWarning("the test window was never exposed");
        return false;
    }
    // openbox's focus-stealing prevention may refuse a new window after earlier tests typed into others, and a
    // window that has just become active can lose the focus again while the window manager settles; the test owns
    // this window, so it sets the input focus itself until the field holds it.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (QTest::qWaitForWindowActive(this, 2000)) {
            field.setFocus();
            if (QTest::qWaitFor([&] { return field.hasFocus(); }, 500)) {
                return true;
            }
        }
        XTestKeyboard::focusWindow(winId());
    }
    qWarning("the test window never got the keyboard focus (active: %d, focus widget: %s)", isActiveWindow(),
             QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    return false;
}
