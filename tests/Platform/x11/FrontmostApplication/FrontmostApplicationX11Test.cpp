// The frontmost application as the window manager reports it: real windows on the test desktop, desktop entries
// in a temporary data folder.

#include "Platform/x11/X11FrontmostApplication.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A plain top-level window that asks the window manager for the focus.
class TestWindow {
public:
    TestWindow(Display* display, const QByteArray& instance, const QByteArray& wmClass,
               const QByteArray& gtkApplicationId)
        : display(display) {
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0xffffff);
        XClassHint hint{const_cast<char*>(instance.constData()), const_cast<char*>(wmClass.constData())};
        XSetClassHint(display, window, &hint);
        if (!gtkApplicationId.isEmpty()) {
            XChangeProperty(display, window, XInternAtom(display, "_GTK_APPLICATION_ID", False),
                            XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(gtkApplicationId.constData()),
                            int(gtkApplicationId.size()));
        }
        XMapRaised(display, window);
        XFlush(display);
    }
    ~TestWindow() {
        XDestroyWindow(display, window);
        XFlush(display);
    }

    // Source indication 2: a pager, which openbox obeys even when the window is new.
    void activate() const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        XFlush(display);
    }

    Window window = 0;

private:
    Display* display;
};

Window activeWindow(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), 0, 1,
                       False, XA_WINDOW, &type, &format, &items, &remaining, &data);
    Window window = None;
    if (data != nullptr) {
        if (items == 1) {
            window = Window(*reinterpret_cast<long*>(data));
        }
        XFree(data);
    }
    return window;
}

void writeEntry(const QString& path, const QByteArray& body) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Desktop Entry]\nType=Application\nName=Test\nExec=true\n" + body);
}

} // namespace

class FrontmostApplicationX11Test : public QObject {
    Q_OBJECT

    QTemporaryDir data;
    Display* display = nullptr;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs on the test desktop");
        display = XOpenDisplay(nullptr);
        QVERIFY(display != nullptr);
        QVERIFY(QDir().mkpath(data.filePath("share/applications/vendor")));
        QVERIFY(QDir().mkpath(data.filePath("home")));
        writeEntry(data.filePath("share/applications/org.example.Notes.desktop"), "StartupWMClass=QuillmicNotes\n");
        writeEntry(data.filePath("share/applications/org.example.Term.desktop"),
                   "Categories=System;TerminalEmulator;\nStartupWMClass=QuillmicTerm\n");
        writeEntry(data.filePath("share/applications/code.desktop"), "Categories=Development;\n");
        writeEntry(data.filePath("share/applications/vendor/editor.desktop"), "");
        qputenv("XDG_DATA_DIRS", data.filePath("share").toUtf8());
        qputenv("XDG_DATA_HOME", data.filePath("home").toUtf8());
    }
    void cleanupTestCase() {
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    void activeWindowResolves_data() {
        QTest::addColumn<QByteArray>("instance");
        QTest::addColumn<QByteArray>("wmClass");
        QTest::addColumn<QByteArray>("gtkId");
        QTest::addColumn<QString>("bundleId");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("startup class") << QByteArray("notes") << QByteArray("QuillmicNotes") << QByteArray()
                                       << "org.example.Notes" << false;
        QTest::newRow("terminal by category")
            << QByteArray("term") << QByteArray("QuillmicTerm") << QByteArray() << "org.example.Term" << true;
        QTest::newRow("entry id, any case")
            << QByteArray("code") << QByteArray("Code") << QByteArray() << "code" << false;
        QTest::newRow("entry in a sub-folder")
            << QByteArray("vendor-editor") << QByteArray("Editor") << QByteArray() << "vendor-editor" << false;
        QTest::newRow("GTK application id wins")
            << QByteArray("notes") << QByteArray("QuillmicNotes") << QByteArray("org.gnome.TextEditor")
            << "org.gnome.TextEditor" << false;
        QTest::newRow("well-known terminal without an entry")
            << QByteArray("urxvt") << QByteArray("URxvt") << QByteArray() << QString() << true;
        QTest::newRow("no entry") << QByteArray("stray") << QByteArray("Stray") << QByteArray() << QString() << false;
    }
    void activeWindowResolves() {
        QFETCH(QByteArray, instance);
        QFETCH(QByteArray, wmClass);
        QFETCH(QByteArray, gtkId);
        QFETCH(QString, bundleId);
        QFETCH(bool, terminal);

        const TestWindow window(display, instance, wmClass, gtkId);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                window.activate();
                return activeWindow(display) == window.window;
            }(),
            10000);

        X11FrontmostApplication frontmost;
        const std::optional<RunningApplication> app = frontmost.frontmostApplication();
        QVERIFY(app.has_value());
        QCOMPARE(app->bundleIdentifier.value_or(QString()), bundleId);
        QCOMPARE(app->bundleIdentifier.has_value(), !bundleId.isEmpty());
        QCOMPARE(app->isTerminal, terminal);
    }

    // The property as the window manager leaves it: none when nothing has the focus, and possibly a window that was
    // destroyed since. Written here, since the test desktop always finds some window to focus.
    void noActiveWindowIsNoApplication_data() {
        QTest::addColumn<bool>("destroyedWindow");
        QTest::newRow("none") << false;
        QTest::newRow("a destroyed window") << true;
    }
    void noActiveWindowIsNoApplication() {
        QFETCH(bool, destroyedWindow);
        long named = None;
        if (destroyedWindow) {
            const TestWindow gone(display, "notes", "QuillmicNotes", {});
            named = long(gone.window);
        }
        XSync(display, False);
        const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        const Window before = activeWindow(display);
        XChangeProperty(display, DefaultRootWindow(display), property, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&named), 1);
        XSync(display, False);

        X11FrontmostApplication frontmost;
        const bool absent = !frontmost.frontmostApplication().has_value();

        const long restored = long(before);
        XChangeProperty(display, DefaultRootWindow(display), property, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&restored), 1);
        XSync(display, False);
        QVERIFY(absent);
    }
};

QTEST_GUILESS_MAIN(FrontmostApplicationX11Test)
#include "FrontmostApplicationX11Test.moc"
