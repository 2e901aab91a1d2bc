// The microphone grant against real PulseAudio servers: the test desktop's, and one of the test's own that it
// changes and kills.
#include "Platform/pulse/PulseMicrophoneAccess.h"
#include "PrivatePulseServer.h"

#include <QTemporaryDir>
#include <QTest>

using Status = MicrophoneAccess::Status;

class PermissionsSessionPulseTest : public QObject {
    Q_OBJECT

private slots:
    void testDesktopServerWithMicrophonesAuthorises() {
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "needs the test desktop's sound server");
        PulseMicrophoneAccess access;
        QCOMPARE(access.authorizationStatus(), Status::Authorized);
        QCOMPARE(access.missingReason(), QString());
    }

    void inputSourcesAndServerLifeAreFollowed() {
        // Only an output, whose monitor is not a microphone.
        PrivatePulseServer server({"module-null-sink sink_name=out"});
        QVERIFY(server.isRunning());
        const QByteArray previous = qgetenv("PULSE_SERVER");
        server.use();
        PulseMicrophoneAccess access;

        QCOMPARE(access.authorizationStatus(), Status::Denied);
        QVERIFY(access.missingReason().contains("no microphone"));

        bool plugged = false;
        server.pactl({"load-module", "module-null-source", "source_name=usbmic"}, &plugged);
        QVERIFY(plugged);
        QTRY_COMPARE(access.authorizationStatus(), Status::Authorized);

        server.kill();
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
