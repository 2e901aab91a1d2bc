#include "TargetWindow.h"

#include "XTestKeyboard.h"

#include <QApplication>
#include <QGuiApplication>
#include <QTest>
#include <QVBoxLayout>

#include <xcb/xcb.h>

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(qstrlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return a;
}

// Whether the window manager holds the window as the active one: the app under test finds the focused
// application through _NET_ACTIVE_WINDOW, which may lag behind the input focus, or miss a focus the test set
// itself. If not, asks the window manager to activate it as a pager would (not subject to focus-stealing
// prevention).
bool managerHoldsActive(xcb_window_t window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        return true;
    }
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, active, XCB_ATOM_WINDOW, 0, 1), nullptr);
    const bool held = reply && xcb_get_property_value_length(reply) == 4 &&
                      *static_cast<xcb_window_t*>(xcb_get_property_value(reply)) == window;
    free(reply);
    if (!held) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = active;
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(c);
    }
    return held;
}

} // namespace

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
            if (QTest::qWaitFor([&] { return field.hasFocus(); }, 500) &&
                QTest::qWaitFor([&] { return managerHoldsActive(xcb_window_t(winId())); }, 1000)) {
                return true;
            }
        }
        XTestKeyboard::focusWindow(winId());
    }
    qWarning("the test window never got the keyboard focus (active: %d, focus widget: %s)", isActiveWindow(),
             QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    return false;
}
