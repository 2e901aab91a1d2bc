#include "SettingsTestHome.h"

#include "MicFeeder.h"
#include "TestSpeech.h"
#include "X11WindowProbe.h"

#include "Services/AudioLevelMonitor.h"
#include "UI/Settings/AudioLevelBar.h"
#include "UI/Settings/AudioSettingsView.h"
#include "UI/Settings/ToggleSwitch.h"
#include "UI/SettingsView.h"

#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>

namespace {

QString pactl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The capture streams the sound server has open right now.
int sourceOutputs() {
    return int(pactl({"list", "short", "source-outputs"}).split(u'\n', Qt::SkipEmptyParts).size());
}

QStringList pickerUids(QComboBox* picker) {
    QStringList uids;
    for (int i = 0; i < picker->count(); ++i) {
        uids << picker->itemData(i).toString();
    }
    return uids;
}

} // namespace

class AudioSettingsViewTest : public QObject {
    Q_OBJECT
private:
    SettingsTestHome world;
    std::unique_ptr<SettingsView> settings;

    AudioSettingsView* tab() const { return settings->findChild<AudioSettingsView*>("AudioSettingsView"); }
    QComboBox* picker() const { return tab()->findChild<QComboBox*>("microphonePicker"); }
    QPushButton* refresh() const { return tab()->findChild<QPushButton*>("refreshDevicesButton"); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(world.setUp());
        QVERIFY2(!qEnvironmentVariable("QUILLMIC_TEST_MIC2_FIFO").isEmpty(), "run under scripts/with-test-desktop");
    }
    void cleanupTestCase() { world.tearDown(); }

    void init() {
        world.state->setTranscriptionState(TranscriptionState::idle());
        world.state->setSelectedMicrophoneUID("");
        settings = std::make_unique<SettingsView>(*world.state, SettingsView::audioTab);
        settings->resize(860, 640);
        settings->show();
        QVERIFY(QTest::qWaitForWindowExposed(settings.get()));
        QVERIFY(tab());
    }
    void cleanup() {
        settings.reset();
        QTRY_COMPARE(sourceOutputs(), 0);
    }

    void listsTheTestSourcesAndStoresTheChoice() {
        QComboBox* list = picker();
        QCOMPARE(list->width(), 280);
        QCOMPARE(list->itemText(0), "System default");
        const QStringList uids = pickerUids(list);
        QVERIFY2(uids.contains("mic") && uids.contains("mic2"), qPrintable(uids.join(", ")));
        // Monitors of outputs are no microphones.
        QVERIFY(!uids.contains("spk.monitor"));
        QCOMPARE(list->currentIndex(), 0);

        list->setCurrentIndex(0);
        list->setFocus();
        const int mic2 = int(uids.indexOf("mic2"));
        while (list->currentIndex() != mic2) {
            QTest::keyClick(list, mic2 > list->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
        }
        QCOMPARE(world.state->selectedMicrophoneUID(), "mic2");
        QCOMPARE(world.stored("selectedMicrophoneUID"), QVariant("mic2"));
        QTest::keyClick(list, Qt::Key_Home);
        QCOMPARE(world.stored("selectedMicrophoneUID"), QVariant(""));

        // An outside change moves the picker; an unlisted microphone selects nothing.
        world.state->setSelectedMicrophoneUID("mic");
        QCOMPARE(list->currentData().toString(), "mic");
        world.state->setSelectedMicrophoneUID("unplugged");
        QCOMPARE(list->currentIndex(), -1);
    }

    void refreshListFollowsDevicesPluggedInAndRemoved() {
        // A new output brings only its monitor, which is no microphone; a new input is one.
        const QString sink = pactl({"load-module", "module-null-sink", "sink_name=settings_test_sink"}).trimmed();
        const QString source =
            pactl({"load-module", "module-null-source", "source_name=settings_test_source"}).trimmed();
        QVERIFY2(!sink.isEmpty() && !source.isEmpty(), "pactl load-module failed");
        QVERIFY(!pickerUids(picker()).contains("settings_test_source"));
        QTest::mouseClick(refresh(), Qt::LeftButton);
        const QStringList after = pickerUids(picker());
        QVERIFY2(after.contains("settings_test_source"), qPrintable(after.join(", ")));
        QVERIFY(!after.contains("settings_test_sink.monitor"));
        QVERIFY(!picker()->itemText(int(after.indexOf("settings_test_source"))).isEmpty());

        pactl({"unload-module", source});
        pactl({"unload-module", sink});
        QTest::mouseClick(refresh(), Qt::LeftButton);
        QVERIFY(!pickerUids(picker()).contains("settings_test_source"));
        QVERIFY(pickerUids(picker()).contains("mic2"));
    }

    void meterMovesWithSpeechAndStopsWithTheTab() {
        world.state->setSelectedMicrophoneUID("mic2");
        AudioLevelMonitor& monitor = tab()->levelMonitor();
        QTRY_VERIFY(monitor.running());
        QTRY_COMPARE(sourceOutputs(), 1);
        auto* bar = tab()->findChild<AudioLevelBar*>("audioLevelBar");
        QVERIFY(bar);
        QCOMPARE(bar->level(), 0.0);

        QTemporaryDir folder;
        MicFeeder feeder(qEnvironmentVariable("QUILLMIC_TEST_MIC2_FIFO"), 16000, 1);
        feeder.start(TestSpeech::frames(folder.path(), 3, 16000, 1));
        QTRY_VERIFY_WITH_TIMEOUT(monitor.level() > 0.1, 5000);
        QVERIFY(bar->level() > 0.1);
        QTRY_VERIFY(tab()->findChild<QWidget*>("microphoneLevelSymbol")->property("live").toBool());
        // The fill as the X server shows it: the sRGB colour 0.933, 0.69, 0.125, not the theme's darker amber.
        X11WindowProbe x11;
        QVERIFY(x11.isOpen());
        const QPoint inFill = bar->mapTo(settings.get(), QPoint(8, bar->height() / 2));
        const auto fill = [&] { return QColor(x11.grab(settings->winId()).pixel(inFill)); };
        QTRY_VERIFY2(std::abs(fill().red() - 238) <= 2 && std::abs(fill().green() - 176) <= 2 &&
                         std::abs(fill().blue() - 32) <= 2,
                     qPrintable(fill().name()));
        feeder.wait();

        // Another tab: the meter's stream is gone.
        QTest::mouseClick(settings->sidebarRow(SettingsView::generalTab), Qt::LeftButton);
        QTRY_COMPARE(sourceOutputs(), 0);
        // Back, then the window hidden.
        QTest::mouseClick(settings->sidebarRow(SettingsView::audioTab), Qt::LeftButton);
        QTRY_COMPARE(sourceOutputs(), 1);
        settings->hide();
        QTRY_COMPARE(sourceOutputs(), 0);
    }

    void noMeterWhileARecordingRunsAtTheStart() {
        QTest::mouseClick(settings->sidebarRow(SettingsView::generalTab), Qt::LeftButton);
        QTRY_COMPARE(sourceOutputs(), 0);
        world.state->setTranscriptionState(TranscriptionState::recording());
        QTest::mouseClick(settings->sidebarRow(SettingsView::audioTab), Qt::LeftButton);
        QVERIFY(!tab()->levelMonitor().running());
        QCOMPARE(tab()->levelMonitor().level(), 0.0);
        world.state->setTranscriptionState(TranscriptionState::idle());
        QTest::mouseClick(refresh(), Qt::LeftButton);
        QTRY_VERIFY(tab()->levelMonitor().running());
        // A recording that starts while the tab is shown leaves the meter running.
        world.state->setTranscriptionState(TranscriptionState::recording());
        QVERIFY(tab()->levelMonitor().running());
        world.state->setTranscriptionState(TranscriptionState::idle());
    }

    void muteSwitch() {
        auto* mute = tab()->findChild<ToggleSwitch*>("muteSwitch");
        QVERIFY(mute);
        QCOMPARE(mute->isChecked(), world.state->muteAudioWhileRecording());
        const bool before = mute->isChecked();
        QTest::mouseClick(mute, Qt::LeftButton);
        QCOMPARE(world.state->muteAudioWhileRecording(), !before);
        QCOMPARE(world.stored("muteAudioWhileRecording"), QVariant(!before));
        world.state->setMuteAudioWhileRecording(before);
        QCOMPARE(mute->isChecked(), before);
    }

    void meterRules() {
        QCOMPARE(AudioLevelBar::fillWidth(300, 0), 2.0);
        QCOMPARE(AudioLevelBar::fillWidth(300, 1), 300.0);
        QVERIFY(!AudioSettingsView::isLevelLive(0.03));
        QVERIFY(AudioSettingsView::isLevelLive(0.031));
    }
};

QTEST_MAIN(AudioSettingsViewTest)
#include "AudioSettingsViewTest.moc"
