// The accessibility trust test against the test desktop's real X server.
#include "Platform/x11/X11AccessibilityTrust.h"

#include <QTest>

class PermissionsSessionX11Test : public QObject {
    Q_OBJECT
private slots:
    void xvfbSessionIsTrusted() {
        qputenv("XDG_SESSION_TYPE", "x11");
        X11AccessibilityTrust trust;
        QVERIFY2(trust.isProcessTrusted(), qPrintable(trust.missingReason()));
    }
    void unreachableDisplayIsNotTrustedUntilItAnswers() {
        const QByteArray display = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":4711");
        X11AccessibilityTrust trust;
        QVERIFY(!trust.isProcessTrusted());
        QVERIFY(trust.missingReason().contains("display"));
        qputenv("DISPLAY", display); // the next read retries the connection
        QVERIFY(trust.isProcessTrusted());
    }
    void waylandSessionIsNotTrustedEvenWithXwayland() {
        qputenv("XDG_SESSION_TYPE", "wayland");
        X11AccessibilityTrust trust;
        QVERIFY(!trust.isProcessTrusted());
        QVERIFY(trust.missingReason().contains("Wayland"));
        qputenv("XDG_SESSION_TYPE", "x11");
    }
};

QTEST_GUILESS_MAIN(PermissionsSessionX11Test)
#include "PermissionsSessionX11Test.moc"
