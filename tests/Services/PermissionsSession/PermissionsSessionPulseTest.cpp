// The microphone grant against real PulseAudio servers: the test desktop's, and one of the test's own that it
// changes and kills.
#include "Platform/pulse/PulseMicrophoneAccess.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using Status = MicrophoneAccess::Status;

class PermissionsSessionPulseTest : public QObject {
    Q_OBJECT

    // A private sound server with only an output (whose monitor is not a microphone).
    struct OwnServer {
        QTemporaryDir dir;
        QProcess process;
        QString socket() const { return dir.filePath("native"); }
        bool start() {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_RUNTIME_DIR", dir.path());
            env.insert("HOME", dir.path());
            env.remove("PULSE_SERVER");
            process.setProcessEnvironment(env);
            process.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                         "--load=module-native-protocol-unix socket=" + socket(),
                                         "--load=module-null-sink sink_name=out"});
            if (!process.waitForStarted()) {
                return false;
            }
            for (int i = 0; i < 100 && !QFile::exists(socket()); ++i) {
                QTest::qWait(50);
            }
            return QFile::exists(socket());
        }
        bool pactl(const QStringList& args) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("PULSE_SERVER", "unix:" + socket());
            p.setProcessEnvironment(env);
            p.start("pactl", args);
            return p.waitForFinished() && p.exitCode() == 0;
        }
        ~OwnServer() {
            process.kill();
            process.waitForFinished();
        }
    };

private slots:
    void testDesktopServerWithMicrophonesAuthorises() {
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the test desktop's sound server");
        PulseMicrophoneAccess access;
        QCOMPARE(access.authorizationStatus(), Status::Authorized);
        QCOMPARE(access.missingReason(), QString());
    }

    void inputSourcesAndServerLifeAreFollowed() {
        OwnServer server;
        QVERIFY(server.start());
        const QByteArray previous = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", ("unix:" + server.socket()).toUtf8());
        PulseMicrophoneAccess access;

        QCOMPARE(access.authorizationStatus(), Status::Denied);
        QVERIFY(access.missingReason().contains("no microphone"));

        QVERIFY(server.pactl({"load-module", "module-null-source", "source_name=usbmic"}));
        QTRY_COMPARE(access.authorizationStatus(), Status::Authorized);

        server.process.kill();
        server.process.waitForFinished();
        QTRY_COMPARE(access.authorizationStatus(), Status::Denied);
        QVERIFY(access.missingReason().contains("not running"));
        qputenv("PULSE_SERVER", previous);
    }

    void noServerAtAllIsDeniedWithoutWaiting() {
        QTemporaryDir empty;
        const QByteArray previous = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", ("unix:" + empty.filePath("none")).toUtf8());
        PulseMicrophoneAccess access;
        QCOMPARE(access.authorizationStatus(), Status::Denied);
        QCOMPARE(access.authorizationStatus(), Status::Denied);
        qputenv("PULSE_SERVER", previous);
    }
};

QTEST_GUILESS_MAIN(PermissionsSessionPulseTest)
#include "PermissionsSessionPulseTest.moc"
