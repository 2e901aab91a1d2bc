// The paste chord as the focused window receives it: a terminal's window gets Ctrl+Shift+V, any other Ctrl+V.

#include "Services/TextInjectionService.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class PasteChordX11Test : public QObject {
    Q_OBJECT

    QTemporaryDir data;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY"), "runs on the test desktop");
        // No desktop entries: only the window classes decide.
        qputenv("XDG_DATA_DIRS", data.filePath("share").toUtf8());
        qputenv("XDG_DATA_HOME", data.filePath("home").toUtf8());
    }

    void chordFollowsTheWindowClass_data() {
        QTest::addColumn<QString>("wmClass");
        QTest::addColumn<QString>("chord");
        QTest::newRow("kitty") << "kitty,kitty"
                               << "Ctrl+Shift+V";
        QTest::newRow("xterm") << "xterm,XTerm"
                               << "Ctrl+Shift+V";
        QTest::newRow("gnome-terminal-server") << "gnome-terminal-server,Gnome-terminal"
                                               << "Ctrl+Shift+V";
        QTest::newRow("an editor") << "gedit,Gedit"
                                   << "Ctrl+V";
    }
    void chordFollowsTheWindowClass() {
        QFETCH(QString, wmClass);
        QFETCH(QString, chord);

        QProcess client;
        client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(TEXT_INJECTION_TEST_CLIENT, {QStringLiteral("--wm-class"), wmClass});
        QVERIFY(client.waitForStarted());
        // Every keymap change of an earlier test makes openbox grab its key bindings anew; on a busy machine it may
        // take many seconds to work through them before it hands the focus to a new window.
        QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 40000);
        QCOMPARE(QJsonDocument::fromJson(client.readLine()).object().value("ready").toBool(), true);

        TextInjectionService service;
        QCoro::waitFor(service.injectText(QStringLiteral("pasted"), false));

        // Asked without blocking this event loop: the client may be waiting for our clipboard.
        QStringList chords;
        QDeadlineTimer deadline(10000);
        while (chords.isEmpty() && !deadline.hasExpired()) {
            client.write("state\n");
            QTRY_VERIFY_WITH_TIMEOUT(client.canReadLine(), 10000);
            for (const QJsonValue& value :
                 QJsonDocument::fromJson(client.readLine()).object().value("chords").toArray()) {
                chords << value.toString();
            }
            if (chords.isEmpty()) {
                QTest::qWait(50);
            }
        }
        QCOMPARE(chords, QStringList{chord});

        client.closeWriteChannel();
        if (!client.waitForFinished(3000)) {
            client.kill();
            client.waitForFinished();
        }
    }
};

QTEST_MAIN(PasteChordX11Test)
#include "PasteChordX11Test.moc"
