// Formatting with the real program: the app downloads a crafted language model from the loopback hub, loads it into
// its runtime, and rewrites the dictation for the window in front, which a desktop entry makes an application.

#include "AppProcess.h"
#include "DictationRig.h"
#include "MicFeeder.h"
#include "SentenceModel.h"
#include "TargetWindow.h"
#include "XTestKeyboard.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTest>

namespace {

const QString answeringModel = QStringLiteral("test-org/sentence-model");
// The same answer, but its chat template makes the prompt so long that the prefill alone outlasts the time limit.
const QString slowModel = QStringLiteral("test-org/slow-model");
const QString formattedSentence = QStringLiteral("Hello from Quillmic, nicely formatted.");
const QByteArray targetWindowClass = "QuillmicE2eTarget";
const QString targetApplication = QStringLiteral("org.quillmic.E2eTarget");
const QString formattingState = QStringLiteral("state: Formatting...");

} // namespace

class FormattingEndToEndTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void theModelsAnswerIsTyped();
    void aModelThatNeverAnswersInTimeGivesTheTranscript();

private:
    // Launches with formatting on under the model and the target's application mapped to a profile, and waits until
    // the app has downloaded and loaded the model.
    void launchFormatting(AppProcess& app, const QString& model, bool& ok);
    // One push-to-toggle dictation of the speech, up to the second press.
    void dictate(AppProcess& app, XTestKeyboard& keyboard, bool& ok);

    DictationRig rig;
};

void FormattingEndToEndTest::initTestCase() {
    if (const QString missing = DictationRig::missingPiece(); !missing.isEmpty()) {
        QSKIP(qPrintable(missing));
    }
    QString failure;
    QVERIFY2(rig.prepare(&failure), qPrintable(failure));
    QVERIFY2(rig.installApplication(targetApplication, targetWindowClass, &failure), qPrintable(failure));
    qm::llm::test::SentenceModelSpec answering;
    answering.sentence = formattedSentence.toStdString();
    qm::llm::test::writeSentenceModel(rig.repositoryFolder(answeringModel).toStdString(), answering);
    qm::llm::test::SentenceModelSpec slow;
    slow.sentence = formattedSentence.toStdString();
    // About 150,000 tokens, whose prefill takes some 13 s on eight cores: twice the limit on a fast machine.
    slow.promptRepeats = 400;
    qm::llm::test::writeSentenceModel(rig.repositoryFolder(slowModel).toStdString(), slow);
}

void FormattingEndToEndTest::launchFormatting(AppProcess& app, const QString& model, bool& ok) {
    ok = false;
    QString failure;
    QVERIFY2(rig.launch(
                 app,
                 {{QStringLiteral("formattingEnabled"), true},
                  {QStringLiteral("formattingModelId"), model},
                  {QStringLiteral("appProfileMap"), QByteArray("{\"" + targetApplication.toUtf8() + "\":\"email\"}")}},
                 &failure),
             qPrintable(failure));
    // The start-up preload, which a dictation would not wait for. Loading the tiny model after its download takes
    // far less than the take that follows.
    QVERIFY2(waitUntil([&] { return DictationRig::hasDownloaded(app, model); }, 30000), qPrintable(app.transcript()));
    ok = true;
}

void FormattingEndToEndTest::dictate(AppProcess& app, XTestKeyboard& keyboard, bool& ok) {
    ok = false;
    MicFeeder mic(rig.micFifo());
    QVERIFY(DictationRig::startRecording(app, keyboard));
    QVERIFY(mic.start(rig.speech()));
    QVERIFY(waitUntil([&] { return mic.isDone(); }, 15000));
    keyboard.pressRecordingShortcut();
    ok = true;
}

void FormattingEndToEndTest::theModelsAnswerIsTyped() {
    AppProcess app;
    bool ok = false;
    launchFormatting(app, answeringModel, ok);
    QVERIFY(ok);
    TargetWindow window(targetWindowClass);
    QVERIFY(window.focusField());
    XTestKeyboard keyboard;
    QVERIFY(keyboard.isOpen());

    const qsizetype mark = app.lines().size();
    dictate(app, keyboard, ok);
    QVERIFY(ok);
    waitUntil([&] { return window.text() == formattedSentence; }, 30000);
    QVERIFY2(window.text() == formattedSentence, qPrintable(window.text() + u'\n' + app.transcript()));
    QVERIFY(app.hasLine(formattingState, mark));
    QVERIFY(waitUntil([&] { return app.hasLine(QStringLiteral("state: Ready"), mark); }, 10000));
}

void FormattingEndToEndTest::aModelThatNeverAnswersInTimeGivesTheTranscript() {
    AppProcess app;
    bool ok = false;
    launchFormatting(app, slowModel, ok);
    QVERIFY(ok);
    TargetWindow window(targetWindowClass);
    QVERIFY(window.focusField());
    XTestKeyboard keyboard;

    const qsizetype mark = app.lines().size();
    dictate(app, keyboard, ok);
    QVERIFY(ok);
    QVERIFY2(waitUntil([&] { return app.hasLine(formattingState, mark); }, 30000), qPrintable(app.transcript()));
    QElapsedTimer sinceFormatting;
    sinceFormatting.start();
    waitUntil([&] { return !window.text().isEmpty(); }, 30000);
    const qint64 typedAfter = sinceFormatting.elapsed();
    QVERIFY2(window.text() == DictationRig::spokenSentence, qPrintable(window.text() + u'\n' + app.transcript()));
    // Long after a failed formatting's instant fall-back (the slack is for this process, which the prefill starves
    // of processor time): the generation was still running. Had it ended in time, its sentence would stand here.
    QVERIFY2(typedAfter >= 4000, qPrintable(QString::number(typedAfter)));
    QVERIFY(waitUntil([&] { return app.hasLine(QStringLiteral("state: Ready"), mark); }, 10000));
    QVERIFY(app.isRunning());
}

QTEST_MAIN(FormattingEndToEndTest)
#include "FormattingEndToEndTest.moc"
