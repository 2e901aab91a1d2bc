// The real program on a Wayland session (headless sway with Xwayland, from scripts/with-test-wayland): one
// instance per session, `quillmic --toggle` as the shortcut, and the transcript typed into a native Wayland
// window.

#include "AppCommand.h"
#include "AppProcess.h"
#include "DictationRig.h"
#include "MicFeeder.h"
#include "RecorderWindow.h"

#include "Platform/DisplaySession.h"
#include "Platform/KeyEventPoster.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using Variables = QMap<QString, QString>;

} // namespace

class WaylandDictationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (!DisplaySession::isWaylandSession() || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            QSKIP("needs the test Wayland session: run under scripts/with-test-wayland");
        }
        if (const QString missing = DictationRig::missingPiece(); !missing.isEmpty()) {
            QSKIP(qPrintable(missing));
        }
        QString failure;
        QVERIFY2(rig.prepare(&failure), qPrintable(failure));
        // Without input devices the seat has no keyboard until a virtual one appears; the app makes its own
        // only at its first insertion, too late for the window to have bound the keyboard.
        seatKeyboard = KeyEventPoster::createDefault();
        QVERIFY2(seatKeyboard->createKeyEvent(0, true), "the compositor refused a virtual keyboard");
    }

    // How people start it: as the suite's session sets up, from a console login that leaves the session type
    // "tty", and with Qt told to use its Wayland platform for every app.
    void toggleCommandDictatesIntoAWaylandWindow_data() {
        QTest::addColumn<Variables>("environment");
        QTest::addColumn<QString>("setAside");
        QTest::newRow("Wayland session") << Variables{} << QString();
        QTest::newRow("console login") << Variables{{QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("tty")}}
                                       << QString();
        QTest::newRow("Qt told to use Wayland")
            << Variables{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland")}}
            << QStringLiteral("QT_QPA_PLATFORM=wayland set aside");
    }

    void toggleCommandDictatesIntoAWaylandWindow() {
        QFETCH(Variables, environment);
        QFETCH(QString, setAside);
        QString output;
        // Nothing runs yet: the command says so and fails.
        QCOMPARE(runCommand({QStringLiteral("--toggle")}, &output), 1);
        QVERIFY2(output.contains(QStringLiteral("Quillmic is not running")), qPrintable(output));

        AppProcess app;
        QString failure;
        QVERIFY2(rig.launch(app, {}, &failure, environment), qPrintable(failure + app.transcript()));
        QVERIFY(app.hasLine(QStringLiteral("Accessibility: true")));
        // The grab sees only X11 windows' keys here, and the console says which keys start a recording.
        QVERIFY2(app.hasLine(QStringLiteral("[HotkeyManager] Started monitoring the keys of X11 windows")),
                 qPrintable(app.transcript()));
        if (!setAside.isEmpty()) {
            QVERIFY2(app.hasLine(setAside), qPrintable(app.transcript()));
        }

        RecorderWindow window(work.path(), QStringLiteral("org.quillmic.TestEditor"), false);
        QVERIFY(window.waitForFocus());
        MicFeeder mic(rig.micFifo());

        qsizetype mark = app.lines().size();
        QCOMPARE(runCommand({QStringLiteral("--toggle")}, &output), 0);
        QVERIFY2(waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 10000),
                 qPrintable(app.transcript()));
        QVERIFY(mic.start(rig.speech()));
        QVERIFY(waitUntil([&] { return mic.isDone(); }, 15000));
        QCOMPARE(runCommand({QStringLiteral("--toggle")}, &output), 0);
        QVERIFY2(window.waitForText(DictationRig::spokenSentence, 60000),
                 qPrintable(window.received() + QStringLiteral("\n") + app.transcript()));

        // A second start opens the running one's settings and leaves.
        mark = app.lines().size();
        QCOMPARE(runCommand({}, &output), 0);
        QVERIFY2(output.contains(QStringLiteral("Quillmic is already running")), qPrintable(output));
        QVERIFY2(
            waitUntil([&] { return app.hasLine(QStringLiteral("[AppDelegate] showSettings called"), mark); }, 10000),
            qPrintable(app.transcript()));
        QVERIFY(app.isRunning());
        app.stop();
    }

private:
    DictationRig rig;
    QTemporaryDir work;
    std::unique_ptr<KeyEventPoster> seatKeyboard;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    WaylandDictationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "WaylandDictationTest.moc"
