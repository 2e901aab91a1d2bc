#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Every running process whose program is the given file.
QList<qint64> processesOf(const QString& program) {
    const QString wanted = QFileInfo(program).canonicalFilePath();
    QList<qint64> pids;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).canonicalFilePath() == wanted) {
            // A finished child that nobody has reaped yet is not running.
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ")) {
                pids << pid;
            }
        }
    }
    return pids;
}

} // namespace

class PopoverActionsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir home;
    QTemporaryDir instances;
    QList<qint64> started;

    // binaryChange: what happens to the program's file before the button is pressed ("replace", "remove" or none).
    void run(QProcess& app, const QString& action, const QString& program = DRIVER_BINARY,
             const QString& binaryChange = QString()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_STATE_HOME", home.filePath("state"));
        environment.insert("HF_ENDPOINT", "http://127.0.0.1:9");
        environment.insert("QUILLMIC_TEST_ACTION", action);
        environment.insert("QUILLMIC_TEST_INSTANCES", instances.path());
        if (!binaryChange.isEmpty()) {
            environment.insert("QUILLMIC_TEST_BINARY", binaryChange);
        }
        app.setProcessEnvironment(environment);
        // Output to a file: a pipe would close with this QProcess, and the new instance inherits it.
        app.setStandardOutputFile(home.filePath(action + ".out"));
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(program, {});
    }

    // A copy of the driver that a run may replace or remove.
    QString installedCopy() {
        const QString program = home.filePath("installed/quillmic");
        QFile::remove(program);
        if (!QDir().mkpath(home.filePath("installed")) || !QFile::copy(DRIVER_BINARY, program)) {
            return {};
        }
        return program;
    }

private Q_SLOTS:
    void init() {
        for (const QString& file : QDir(instances.path()).entryList(QDir::Files)) {
            QFile::remove(instances.filePath(file));
        }
    }
    void cleanupTestCase() {
        // Only the instances this test caused, by their pids.
        for (qint64 pid : started) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    void quitEndsTheProcessWithCodeZero() {
        QProcess app;
        run(app, "quit");
        QVERIFY(app.waitForStarted());
        QVERIFY(app.waitForFinished(60000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QCOMPARE(QDir(instances.path()).entryList(QDir::Files).size(), 1);
        QVERIFY(processesOf(DRIVER_BINARY).isEmpty());
    }

    void restartLeavesExactlyOneNewInstance_data() {
        QTest::addColumn<bool>("upgrade");
        QTest::newRow("the installed binary") << false;
        // The package manager replaced the file while the old one ran: the new file at the same path starts.
        QTest::newRow("after an upgrade replaced the binary") << true;
    }
    void restartLeavesExactlyOneNewInstance() {
        QFETCH(bool, upgrade);
        // The upgrade replaces the file it runs from, so that run uses a copy of its own.
        const QString program = upgrade ? installedCopy() : QStringLiteral(DRIVER_BINARY);
        QVERIFY(!program.isEmpty());
        QProcess app;
        run(app, "restart", program, upgrade ? QStringLiteral("replace") : QString());
        QVERIFY(app.waitForStarted());
        const qint64 first = app.processId();
        QVERIFY(app.waitForFinished(60000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);

        // The new instance registers itself once it runs.
        QTRY_COMPARE_WITH_TIMEOUT(QDir(instances.path()).entryList(QDir::Files).size(), 2, 20000);
        QStringList pids = QDir(instances.path()).entryList(QDir::Files);
        pids.removeAll(QString::number(first));
        QCOMPARE(pids.size(), 1);
        const qint64 second = pids.first().toLongLong();
        started << second;
        QVERIFY(second != first);
        QTRY_COMPARE_WITH_TIMEOUT(processesOf(program), QList<qint64>{second}, 10000);
        // It stays up: it is a running application, not a process on its way out.
        QTest::qWait(1000);
        QCOMPARE(processesOf(program), QList<qint64>{second});

        QCOMPARE(::kill(static_cast<pid_t>(second), SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(program).isEmpty(), 10000);
        started.clear();
    }

    void restartThatCannotStartStillQuits() {
        // The binary is gone (uninstalled while running): no new instance, and this one still ends normally.
        const QString program = installedCopy();
        QVERIFY(!program.isEmpty());
        QProcess app;
        run(app, "restart", program, QStringLiteral("remove"));
        QVERIFY(app.waitForStarted());
        QVERIFY(app.waitForFinished(60000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
        QVERIFY(!QFile::exists(program));
        QTest::qWait(1000);
        QCOMPARE(QDir(instances.path()).entryList(QDir::Files).size(), 1);
    }
};

QTEST_GUILESS_MAIN(PopoverActionsTest)
#include "PopoverActionsTest.moc"
