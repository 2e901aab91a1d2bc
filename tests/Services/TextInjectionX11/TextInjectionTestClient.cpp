// A focused X client with one text field, driven over standard input by the X11 text-insertion tests.
// Commands, one per line; each answer is one line of JSON:
//   state      {"text": field contents, "keys": ["+H", "-H", ...] key presses (+) and releases (-) with their text,
//               "chords": ["Ctrl+Shift+V", ...] the presses made while Ctrl, Alt or Meta was held}
//   clear      {} after emptying the field and the key record
//   clipboard  {"clipboard": the CLIPBOARD selection as this client pastes it}
// It prints {"ready": true} once its window has the keyboard focus and is the window manager's active window.
// "--wm-class INSTANCE,CLASS" names its window the way a given application does.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

void answer(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class KeyRecorder : public QObject {
public:
    QJsonArray keys;
    QJsonArray chords;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool modifier = key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control ||
                                  key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta ||
                                  key->key() == Qt::Key_Super_L || key->key() == Qt::Key_Super_R;
            if (!modifier) {
                keys.append((event->type() == QEvent::KeyPress ? "+" : "-") + key->text());
                const Qt::KeyboardModifiers chordModifiers = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
                if (event->type() == QEvent::KeyPress && (key->modifiers() & chordModifiers)) {
                    chords.append(QKeySequence(key->keyCombination()).toString());
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// Asks the window manager to activate the window as a pager would: openbox's focus-stealing prevention refuses a new
// window's own request for a while after earlier tests typed into other windows, a pager's never.
void activateAsPager(QWidget& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        window.activateWindow();
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const QByteArray name("_NET_ACTIVE_WINDOW");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (atom == nullptr) {
        window.activateWindow();
        return;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window.winId());
    event.type = atom->atom;
    event.data.data32[0] = 2;
    event.data.data32[1] = XCB_CURRENT_TIME;
    free(atom);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// What the insertion service reads to tell the frontmost window; the window manager sets it after the focus moved,
// late on a busy machine.
bool namedActiveWindow(QWidget& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr) {
        return true;
    }
    xcb_connection_t* connection = x11->connection();
    const QByteArray name("_NET_ACTIVE_WINDOW");
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr);
    if (atom == nullptr) {
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    free(atom);
    bool named = false;
    if (reply != nullptr && xcb_get_property_value_length(reply) >= 4) {
        named = *static_cast<xcb_window_t*>(xcb_get_property_value(reply)) == xcb_window_t(window.winId());
    }
    free(reply);
    return named;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit field;
    KeyRecorder recorder;
    field.installEventFilter(&recorder);
    field.setWindowTitle(QStringLiteral("Quillmic text insertion test client"));
    field.resize(600, 300);
    const QStringList arguments = app.arguments();
    const qsizetype classArgument = arguments.indexOf(QStringLiteral("--wm-class"));
    if (classArgument >= 0 && classArgument + 1 < arguments.size()) {
        const QStringList names = arguments[classArgument + 1].split(QLatin1Char(','));
        const QByteArray instance = names.value(0).toLatin1();
        const QByteArray wmClass = names.value(1).toLatin1();
        auto* x11 = app.nativeInterface<QNativeInterface::QX11Application>();
        if (x11 != nullptr) {
            // WM_CLASS: the instance and the class, each ended by a NUL.
            const QByteArray value = instance + '\0' + wmClass + '\0';
            xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, xcb_window_t(field.winId()),
                                XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, uint32_t(value.size()), value.constData());
            xcb_flush(x11->connection());
        }
    }
    field.show();
    field.activateWindow();
    field.setFocus();

    QTimer focusPoll;
    QElapsedTimer focused;
    QObject::connect(&focusPoll, &QTimer::timeout, [&] {
        if (!field.hasFocus() || !field.isActiveWindow()) {
            focused.invalidate();
            activateAsPager(field);
            return;
        }
        if (!focused.isValid()) {
            focused.start();
        }
        // The window manager's word is waited for a while, not for ever: not every one names the window.
        if (namedActiveWindow(field) || focused.hasExpired(3000)) {
            answer({{"ready", true}});
            focusPoll.stop();
        }
    });
    focusPoll.start(20);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "state") {
                answer({{"text", field.toPlainText()}, {"keys", recorder.keys}, {"chords", recorder.chords}});
            } else if (command == "clear") {
                field.clear();
                recorder.keys = QJsonArray();
                recorder.chords = QJsonArray();
                answer({});
            } else if (command == "clipboard") {
                answer({{"clipboard", QGuiApplication::clipboard()->text(QClipboard::Clipboard)}});
            }
        }
    });
    return app.exec();
}
