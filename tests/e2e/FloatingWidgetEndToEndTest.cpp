// The floating widget of the real program: its button dictates into the window the user is typing in without
// taking the focus from it, and the place it is dragged to outlives the program.

#include "../support/X11WindowProbe.h"
#include "AppProcess.h"
#include "MicFeeder.h"
#include "Platform/SettingsStore.h"
#include "XTestKeyboard.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <X11/keysym.h>

namespace {

const QString smallestModel = QStringLiteral("distil-whisper_distil-large-v3_turbo");
const QString smallestModelRepository = QStringLiteral("distil-whisper/distil-large-v3");
const QString craftedSentence = QStringLiteral("Hello from Quillmic.");

template <typename Condition> bool waitUntil(Condition condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}

bool runTool(const QString& program, const QStringList& arguments, QString* failure) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *failure = program + QStringLiteral(": ") + QString::fromUtf8(process.readAll());
        return false;
    }
    return true;
}

// The application the user dictates into: a plain window with one focused text field.
class TargetWindow : public QWidget {
public:
    TargetWindow() {
        setWindowTitle(QStringLiteral("Quillmic widget target"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(&field);
        setGeometry(200, 200, 480, 80);
    }
    bool focusField() {
        show();
        raise();
        activateWindow();
        if (!QTest::qWaitForWindowExposed(this, 10000)) {
            return false;
        }
        // openbox may refuse a new window the focus after earlier tests typed into others.
        for (int attempt = 0; attempt < 5 && !QTest::qWaitForWindowActive(this, 2000); ++attempt) {
            XTestKeyboard::focusWindow(winId());
        }
        field.setFocus();
        return isActiveWindow() && field.hasFocus();
    }
    QString text() const { return field.text(); }
    void clear() { field.clear(); }

private:
    QLineEdit field;
};

} // namespace

class FloatingWidgetEndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir work;
    QByteArray speech;
    QProcess hub;
    QString hubUrl;
    QString micFifo;
    X11WindowProbe x11;

    // Starts the app (again, on the same HOME when it ran before) and waits for its model and its widget.
    unsigned long launch(AppProcess& app) {
        if (!app.start(QStringLiteral(QUILLMIC_APP_BINARY), {{QStringLiteral("HF_ENDPOINT"), hubUrl}})) {
            return 0;
        }
        const QString loaded =
            QStringLiteral("[TranscriptionService] ✅ Model ") + smallestModel + QStringLiteral(" loaded successfully");
        if (!waitUntil([&] { return app.logFileLines().join(u'\n').contains(loaded) || !app.isRunning(); }, 60000) ||
            !app.isRunning()) {
            return 0;
        }
        unsigned long panel = 0;
        waitUntil(
            [&] {
                panel = x11.findClient(app.pid(), QStringLiteral("Quillmic"));
                return panel != 0 && x11.isViewable(panel);
            },
            10000);
        return panel;
    }

private Q_SLOTS:
    void initTestCase() {
        const QString fixtureTool = QStringLiteral(QUILLMIC_WHISPER_FIXTURE);
        if (fixtureTool.isEmpty()) {
            QSKIP("the Whisper engine's crafted-model generator (whisper-fixture) is not part of this build");
        }
        micFifo = qEnvironmentVariable("QUILLMIC_TEST_MIC_FIFO");
        if (qEnvironmentVariableIsEmpty("DISPLAY") || qEnvironmentVariableIsEmpty("PULSE_SERVER") ||
            micFifo.isEmpty()) {
            QSKIP("needs the test desktop: run under scripts/with-test-desktop");
        }
        QVERIFY(work.isValid());
        QVERIFY(x11.isOpen());
        const QString hubRoot = work.filePath(QStringLiteral("hub"));
        const QString repoFolder = hubRoot + u'/' + smallestModelRepository;
        QVERIFY(QDir().mkpath(repoFolder));
        QString failure;
        QVERIFY2(runTool(fixtureTool, {QStringLiteral("--crafted"), repoFolder}, &failure), qPrintable(failure));

        const QString wav = work.filePath(QStringLiteral("speech.wav"));
        const QString raw = work.filePath(QStringLiteral("speech.raw"));
        QVERIFY2(runTool(QStringLiteral("espeak-ng"),
                         {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-w"), wav,
                          QStringLiteral("Hello from Quillmic")},
                         &failure),
                 qPrintable(failure));
        QVERIFY2(runTool(QStringLiteral("sox"),
                         {wav, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"),
                          QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                          QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"), raw,
                          QStringLiteral("pad"), QStringLiteral("0.2"), QStringLiteral("0.4")},
                         &failure),
                 qPrintable(failure));
        QFile rawFile(raw);
        QVERIFY(rawFile.open(QIODevice::ReadOnly));
        speech = rawFile.readAll();

        hub.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        hub.start(QStringLiteral("python3"), {QStringLiteral(QUILLMIC_SOURCE_DIR "/tests/support/hub_server.py"),
                                              hubRoot, QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(hub.waitForStarted(10000));
        QVERIFY(waitUntil([&] { return hub.canReadLine(); }, 10000));
        const int port = hub.readLine().trimmed().toInt();
        QVERIFY(port > 0);
        hubUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    void cleanupTestCase() {
        if (hub.state() != QProcess::NotRunning) {
            hub.terminate();
            if (!hub.waitForFinished(5000)) {
                hub.kill();
                hub.waitForFinished(5000);
            }
        }
    }

    void clickDictatesIntoTheFocusedWindow() {
        AppProcess app;
        app.writeSettings({{QStringLiteral("onboardingCompleted"), true},
                           {QStringLiteral("selectedModel"), smallestModel},
                           {QStringLiteral("language"), QStringLiteral("en")}});
        const unsigned long panel = launch(app);
        QVERIFY2(panel, qPrintable(app.transcript()));
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == QRect(1208, 776, 100, 100); }, 5000));

        TargetWindow target;
        QVERIFY(target.focusField());
        QCOMPARE(x11.activeWindow(), target.winId());
        MicFeeder mic(micFifo);

        qsizetype mark = app.lines().size();
        x11.click(x11.geometry(panel).center());
        QVERIFY2(waitUntil([&] { return app.hasLine(QStringLiteral("[Coordinator] Recording started"), mark); }, 10000),
                 qPrintable(app.transcript()));
        // The pill widens to the right; the focus stays where the user was typing, and so do their keys.
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == QRect(1208, 776, 208, 100); }, 5000));
        QCOMPARE(x11.activeWindow(), target.winId());
        x11.key(XK_q);
        QVERIFY(waitUntil([&] { return target.text() == QStringLiteral("q"); }, 5000));
        target.clear();

        QVERIFY(mic.start(speech));
        QVERIFY(waitUntil([&] { return mic.isDone(); }, 15000));
        // The sound server hands the last blocks on a few tens of milliseconds later.
        QTest::qWait(300);
        mark = app.lines().size();
        // The button sits at the left end of the expanded pill.
        x11.click(x11.geometry(panel).topLeft() + QPoint(52, 50));
        QVERIFY(waitUntil([&] { return target.text() == craftedSentence; }, 30000));
        QCOMPARE(target.text(), craftedSentence);
        QCOMPARE(x11.activeWindow(), target.winId());
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == QRect(1208, 776, 100, 100); }, 5000));
        QVERIFY(!app.hasLine(QStringLiteral("Failed to start recording")));
    }

    void draggedPlaceOutlivesTheProgram() {
        AppProcess app;
        app.writeSettings({{QStringLiteral("onboardingCompleted"), true},
                           {QStringLiteral("selectedModel"), smallestModel},
                           {QStringLiteral("language"), QStringLiteral("en")}});
        unsigned long panel = launch(app);
        QVERIFY2(panel, qPrintable(app.transcript()));
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == QRect(1208, 776, 100, 100); }, 5000));

        const QPoint grab = x11.geometry(panel).center();
        x11.movePointer(grab);
        x11.button(true);
        x11.movePointer(grab + QPoint(-10, -5));
        for (int step = 1; step <= 10; ++step) {
            QTest::qWait(50);
            x11.movePointer(grab + QPoint(-10, -5) + step * QPoint(-30, -20));
        }
        x11.button(false);
        // The grip is taken where the pointer is when the program sees the drag's first move, which this test
        // cannot know (the in-process widget test checks the rule): the place must be up and to the left, and
        // stored as the panel shows it.
        QRect moved;
        const auto stored = [&] {
            const SettingsStore saved(app.settingsPath());
            moved = x11.geometry(panel);
            return saved.contains("floatingWidgetLeftX") && saved.contains("floatingWidgetBottomY") &&
                   saved.value("floatingWidgetLeftX").toDouble() == moved.x() &&
                   saved.value("floatingWidgetBottomY").toDouble() == 900 - moved.y() - moved.height();
        };
        QVERIFY(waitUntil(stored, 5000));
        QVERIFY2(moved.size() == QSize(100, 100) && moved.x() < 1208 && moved.y() < 776,
                 qPrintable(QStringLiteral("%1, %2").arg(moved.x()).arg(moved.y())));
        // A drag is not a click.
        QVERIFY(!app.hasLine(QStringLiteral("[Coordinator] Recording started")));
        const QRect place = moved;
        app.stop();
        {
            const SettingsStore saved(app.settingsPath());
            QCOMPARE(saved.value("floatingWidgetLeftX").toDouble(), double(place.x()));
            QCOMPARE(saved.value("floatingWidgetBottomY").toDouble(), double(900 - place.y() - place.height()));
        }

        panel = launch(app);
        QVERIFY2(panel, qPrintable(app.transcript()));
        QVERIFY(waitUntil([&] { return x11.geometry(panel) == place; }, 5000));
    }
};

QTEST_MAIN(FloatingWidgetEndToEndTest)
#include "FloatingWidgetEndToEndTest.moc"
