// Typing, pasting and the focused application on a real Wayland session (headless sway with Xwayland, from
// scripts/with-test-wayland): the text-insertion service with the session's own backends, into native Wayland
// windows of wayland-recorder, which writes down what reaches it.

#include "Platform/DisplaySession.h"
#include "Platform/FrontmostApplication.h"
#include "Platform/KeyEventPoster.h"
#include "RecorderWindow.h"
#include "Services/TextInjectionService.h"

#include "WaitUntil.h"
#include <QApplication>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <memory>

namespace {

const QString editorId = QStringLiteral("org.quillmic.TestEditor");
const QString terminalId = QStringLiteral("org.quillmic.TestTerminal");
// Accents, emoji beyond the basic plane, CJK and a combining sequence, none of them on the US layout, and more
// different ones in a row than one keymap has room for.
const QString sentence = QStringLiteral(
    "Voilà, ça marche déjà! 😀👍 日本語のテキスト, e\u0301 and naïve. 中文也可以输入吗你好世界谢谢再见朋友。");

} // namespace

class WaylandSessionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (!DisplaySession::isWaylandSession() || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            QSKIP("needs the test Wayland session: run under scripts/with-test-wayland");
        }
        QVERIFY(data.isValid());
        // Desktop entries for the recorders' app ids: one editor, one terminal emulator.
        QDir(data.path()).mkpath(QStringLiteral("applications"));
        writeEntry(editorId, QStringLiteral("Utility;TextEditor;"));
        writeEntry(terminalId, QStringLiteral("System;TerminalEmulator;"));
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        // Without input devices the seat has no keyboard: this one gives the recorders theirs before any test types.
        seatKeyboard = KeyEventPoster::createDefault();
        QVERIFY2(seatKeyboard->createKeyEvent(0, true), "the compositor refused a virtual keyboard");
        service = std::make_unique<TextInjectionService>();
    }

    void cleanupTestCase() { service.reset(); }

    void frontmostApplicationIsTheFocusedWaylandWindow() {
        std::unique_ptr<FrontmostApplication> frontmost = FrontmostApplication::createDefault();
        QVERIFY(FrontmostApplication::sessionReportsFrontmost());
        RecorderWindow editor(work.path(), editorId, false);
        QVERIFY(editor.waitForFocus());
        QVERIFY(waitUntil(
            [&] {
                return frontmost->frontmostApplication() == RunningApplication{editorId, false};
            },
            5000));
        {
            RecorderWindow terminal(work.path(), terminalId, true);
            QVERIFY(terminal.waitForFocus());
            QVERIFY(waitUntil(
                [&] {
                    return frontmost->frontmostApplication() == RunningApplication{terminalId, true};
                },
                5000));
        }
        // The terminal is gone: focus goes back to the editor.
        QVERIFY(waitUntil(
            [&] {
                return frontmost->frontmostApplication() == RunningApplication{editorId, false};
            },
            5000));
    }

    void typesAndPastesIntoWaylandWindows_data() {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<bool>("terminal");
        QTest::newRow("window") << editorId << false;
        QTest::newRow("terminal") << terminalId << true;
    }

    void typesAndPastesIntoWaylandWindows() {
        QFETCH(QString, appId);
        QFETCH(bool, terminal);
        RecorderWindow recorder(work.path(), appId, terminal);
        QVERIFY(recorder.waitForFocus());

        QCoro::waitFor(service->injectUnicode(sentence));
        QVERIFY2(recorder.waitForText(sentence), qPrintable(recorder.received()));

        // The key table's path: US positions, Shift where the table says.
        QCoro::waitFor(service->injectText(QStringLiteral(" Hi! [ok]\n"), true));
        const QString typed = sentence + QStringLiteral(" Hi! [ok]\r");
        QVERIFY2(recorder.waitForText(typed), qPrintable(recorder.received()));

        // Paste: the clipboard through Xwayland, and the chord the window pastes with (the terminal would
        // insert a literal with Ctrl+V).
        QCoro::waitFor(service->injectText(sentence, false));
        QVERIFY2(recorder.waitForText(typed + sentence), qPrintable(recorder.received()));
    }

    // Our own window is an X11 client: its paste asks Xwayland, which asks the compositor, which asks us for the
    // selection we set; the main thread, waiting in that paste, must not be the one to answer.
    void pastesIntoItsOwnWindowWithoutStalling() {
        QPlainTextEdit editor;
        editor.setObjectName(QStringLiteral("ownPasteTarget"));
        editor.resize(400, 200);
        editor.show();
        QVERIFY(QTest::qWaitForWindowActive(&editor, 10000));
        editor.setFocus();

        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer tick;
        tick.setInterval(20);
        connect(&tick, &QTimer::timeout, this, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        sinceTick.start();
        tick.start();
        QCoro::waitFor(service->injectText(sentence, false));
        QVERIFY2(waitUntil([&] { return editor.toPlainText() == sentence; }, 5000), qPrintable(editor.toPlainText()));
        tick.stop();
        QVERIFY2(longestGap < 1000, qPrintable(QStringLiteral("the main thread stalled %1 ms").arg(longestGap)));
    }

private:
    void writeEntry(const QString& id, const QString& categories) {
        QFile entry(data.filePath(QStringLiteral("applications/") + id + QStringLiteral(".desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=true\nCategories=%2\n")
                        .arg(id, categories)
                        .toUtf8());
    }

    QTemporaryDir data;
    QTemporaryDir work;
    std::unique_ptr<KeyEventPoster> seatKeyboard;
    std::unique_ptr<TextInjectionService> service;
};

int main(int argc, char** argv) {
    // As the app does: its clipboard is an X11 client's, through Xwayland.
    if (!DisplaySession::prepareForStartup()) {
        return 1;
    }
    QApplication app(argc, argv);
    WaylandSessionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WaylandSessionTest.moc"
