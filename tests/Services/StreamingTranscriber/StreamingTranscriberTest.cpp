// The live loops against a scripted capture buffer and recogniser: what is handed out, when segments are cut.

#include "Services/StreamingTranscriber.h"

#include <QTest>

#include <QCoroTask>

#include <cmath>
#include <deque>
#include <functional>

namespace {

// The capture buffer and the recogniser played by a script; every tick happens at once, and `everyTick` lets the
// test grow the buffer or stop the loop before the tick's work.
class ScriptedTranscriber : public StreamingTranscriber {
public:
    ScriptedTranscriber() : StreamingTranscriber(nullptr, nullptr) {}

    std::vector<float> buffer;
    std::function<void(int tick)> everyTick;
    // Answers in order; the last one repeats.
    std::deque<QString> hypotheses;
    QList<qsizetype> transcribedSizes;
    int ticks = 0;

    void append(qsizetype count, float level) { buffer.insert(buffer.end(), size_t(count), level); }

protected:
    QCoro::Task<void> sleep(std::chrono::milliseconds) override {
        ++ticks;
        if (everyTick) {
            everyTick(ticks);
        }
        co_return;
    }
    std::pair<std::vector<float>, qsizetype> snapshot(qsizetype from) const override {
        const auto count = qsizetype(buffer.size());
        if (from >= count) {
            return {{}, count};
        }
        return {std::vector<float>(buffer.begin() + from, buffer.end()), count};
    }
    qsizetype currentSampleCount() const override { return qsizetype(buffer.size()); }
    float recentRMS(qsizetype sampleCount) const override {
        const qsizetype n = std::min(sampleCount, qsizetype(buffer.size()));
        if (n == 0) {
            return 0;
        }
        double sum = 0;
        for (qsizetype i = qsizetype(buffer.size()) - n; i < qsizetype(buffer.size()); ++i) {
            sum += double(buffer[size_t(i)]) * buffer[size_t(i)];
        }
        return float(std::sqrt(sum / double(n)));
    }
    QCoro::Task<QString> transcribeStreaming(std::vector<float> samples, QString) override {
        transcribedSizes << qsizetype(samples.size());
        QString text = hypotheses.empty() ? QString() : hypotheses.front();
        if (hypotheses.size() > 1) {
            hypotheses.pop_front();
        }
        co_return text;
    }
};

} // namespace

class StreamingTranscriberTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void commonPrefix_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("prefix");
        QTest::newRow("plain") << "Hello world"
                               << "Hello word"
                               << "Hello wor";
        QTest::newRow("empty second") << "Hello"
                                      << ""
                                      << "";
        QTest::newRow("canonically equal, taken from the first") << "caf\u00E9 ok"
                                                                 << "cafe\u0301 no"
                                                                 << "caf\u00E9 ";
        QTest::newRow("a modifier makes another character") << "x👍🏽"
                                                            << "x👍🏾"
                                                            << "x";
        QTest::newRow("a combining mark is part of its letter") << "ae\u0301"
                                                                << "ae"
                                                                << "a";
    }
    void commonPrefix() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, prefix);
        QCOMPARE(StreamingTranscriber::commonPrefix(first, second), prefix);
    }

    void alwaysHandsOutWhatTwoTranscriptsAgreeOn_data() {
        QTest::addColumn<QStringList>("hypotheses");
        QTest::addColumn<QStringList>("deltas");
        QTest::addColumn<QString>("finalText");
        QTest::addColumn<QString>("tail");
        QTest::newRow("growing, ending inside a word")
            << QStringList{"Hello", "Hello there fri", "Hello there friend, hi"} << QStringList{"Hello", " there fri"}
            << "Hello there friend, hi."
            << "end, hi.";
        QTest::newRow("an empty tick leaves the last transcript")
            << QStringList{"One two", "", "One two three"} << QStringList{"One two"} << "One two three"
            << " three";
        QTest::newRow("a revision hands out nothing until the final pass")
            << QStringList{"Hello there", "Hello there friend", "Hello their friend", "Hello their friend"}
            << QStringList{"Hello there"} << "Hello their friend."
            << "ir friend.";
    }
    void alwaysHandsOutWhatTwoTranscriptsAgreeOn() {
        QFETCH(QStringList, hypotheses);
        QFETCH(QStringList, deltas);
        QFETCH(QString, finalText);
        QFETCH(QString, tail);

        ScriptedTranscriber transcriber;
        transcriber.append(16000, 0.2f);
        transcriber.hypotheses.assign(hypotheses.begin(), hypotheses.end());
        transcriber.everyTick = [&](int tick) {
            if (tick > hypotheses.size()) {
                transcriber.running = false;
            }
        };
        QStringList handedOut;
        QCoro::waitFor(transcriber.run({}, [&](const QString& delta) { handedOut << delta; }));
        QCOMPARE(handedOut, deltas);
        QCOMPARE(transcriber.injected, deltas.join(QString()));

        transcriber.hypotheses = {finalText};
        QCOMPARE(QCoro::waitFor(transcriber.finish(transcriber.buffer, {})), tail);
        QCOMPARE(transcriber.injected, finalText);
        QVERIFY(!transcriber.running);
    }

    void alwaysSkipsAnEmptyBuffer() {
        ScriptedTranscriber transcriber;
        transcriber.hypotheses = {"never asked"};
        transcriber.everyTick = [&](int tick) {
            if (tick == 3) {
                transcriber.running = false;
            }
        };
        QCoro::waitFor(transcriber.run({}, [](const QString&) { QFAIL("nothing to hand out"); }));
        QVERIFY(transcriber.transcribedSizes.isEmpty());
    }

    void finishWithNothingNewLeavesTheTypedText() {
        ScriptedTranscriber transcriber;
        transcriber.injected = QStringLiteral("typed");
        QCOMPARE(QCoro::waitFor(transcriber.finish({}, {})), QString());
        transcriber.hypotheses = {QString()};
        QCOMPARE(QCoro::waitFor(transcriber.finish(std::vector<float>(9000, 0.2f), {})), QString());
        QCOMPARE(transcriber.injected, QStringLiteral("typed"));
    }

    void segmentCut_data() {
        QTest::addColumn<bool>("silent");
        QTest::addColumn<int>("ticksBefore");
        QTest::addColumn<int>("newSamples");
        QTest::addColumn<int>("ticksAfter");
        QTest::addColumn<bool>("cut");
        QTest::newRow("first silent tick after 2 s of speech") << true << 0 << 32000 << 1 << false;
        QTest::newRow("second silent tick") << true << 1 << 32000 << 2 << false;
        QTest::newRow("third silent tick cuts") << true << 2 << 32000 << 3 << true;
        QTest::newRow("a pause needs more than half a second") << true << 2 << 8000 << 3 << false;
        QTest::newRow("just over half a second") << true << 4 << 8001 << 5 << true;
        QTest::newRow("speech one short of the longest stretch") << false << 2 << 63999 << 0 << false;
        QTest::newRow("speech at the longest stretch") << false << 0 << 64000 << 0 << true;
        QTest::newRow("a first silent tick at the longest stretch") << true << 0 << 64000 << 1 << true;
    }
    void segmentCut() {
        QFETCH(bool, silent);
        QFETCH(int, ticksBefore);
        QFETCH(int, newSamples);
        QFETCH(int, ticksAfter);
        QFETCH(bool, cut);
        const auto decision = StreamingTranscriber::segmentCut(silent, ticksBefore, newSamples);
        QCOMPARE(decision.silentTicks, ticksAfter);
        QCOMPARE(decision.cut, cut);
    }

    void handsFreeCutsAtThePauseAndAtTheLongestStretch() {
        ScriptedTranscriber transcriber;
        transcriber.append(5000, 0.3f); // captured before the loop starts: not part of any segment
        // Ticks 1–10: 2 s of speech; 11–13: silence, cut at the third; 14–34: continuous speech, cut at 64,000.
        transcriber.everyTick = [&](int tick) {
            if (tick <= 10) {
                transcriber.append(3200, 0.3f);
            } else if (tick <= 13) {
                transcriber.append(3200, 0.0f);
            } else if (tick <= 34) {
                transcriber.append(3200, 0.3f);
            } else {
                transcriber.running = false;
            }
        };
        transcriber.hypotheses = {"First.", "Second."};
        QStringList segments;
        QList<int> cutTicks;
        QCoro::waitFor(transcriber.runSegments({}, [&](QString text) -> QCoro::Task<void> {
            segments << text;
            cutTicks << transcriber.ticks;
            co_return;
        }));
        QCOMPARE(segments, (QStringList{"First.", "Second."}));
        QCOMPARE(cutTicks, (QList<int>{13, 33}));
        QCOMPARE(transcriber.transcribedSizes, (QList<qsizetype>{13 * 3200, 20 * 3200}));
        QCOMPARE(transcriber.lastWindowStart, 5000 + 33 * 3200);

        // The remainder after the last cut, and the clamped starts.
        transcriber.hypotheses = {"Rest."};
        QCOMPARE(QCoro::waitFor(transcriber.finishSegments(transcriber.buffer, transcriber.lastWindowStart, {})),
                 QStringLiteral("Rest."));
        QCOMPARE(transcriber.transcribedSizes.last(), 3200);
        QCOMPARE(QCoro::waitFor(transcriber.finishSegments(transcriber.buffer, 1'000'000, {})), QString());
        QCOMPARE(transcriber.transcribedSizes.size(), 3);
        QCOMPARE(QCoro::waitFor(transcriber.finishSegments(transcriber.buffer, -5, {})), QStringLiteral("Rest."));
        QCOMPARE(transcriber.transcribedSizes.last(), qsizetype(transcriber.buffer.size()));
    }

    void handsFreeDropsAnEmptySegment() {
        ScriptedTranscriber transcriber;
        // Silence from the start: cut once three silent ticks have passed and more than 8,000 samples are new.
        transcriber.everyTick = [&](int tick) {
            transcriber.append(3200, 0.0f);
            if (tick == 6) {
                transcriber.running = false;
            }
        };
        transcriber.hypotheses = {QString()};
        QCoro::waitFor(transcriber.runSegments({}, [](QString) -> QCoro::Task<void> {
            QTest::qFail("an empty segment is not handed on", __FILE__, __LINE__);
            co_return;
        }));
        QCOMPARE(transcriber.transcribedSizes, (QList<qsizetype>{3 * 3200}));
    }
};

QTEST_GUILESS_MAIN(StreamingTranscriberTest)
#include "StreamingTranscriberTest.moc"
