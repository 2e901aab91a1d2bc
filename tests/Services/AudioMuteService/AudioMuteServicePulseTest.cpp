#include "EventPump.h"
#include "PrivatePulseServer.h"

#include "Platform/Console.h"
#include "Services/AudioMuteError.h"
#include "Services/AudioMuteService.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Against a real server of the test's own, with two outputs, so switching the default does not disturb
// the shared test desktop.
class AudioMuteServicePulseTest : public ::testing::Test {
protected:
    static bool sinkMuted(const PrivatePulseServer& server, const QString& sink) {
        return server.pactl({"get-sink-mute", sink}).endsWith("yes");
    }
};

TEST_F(AudioMuteServicePulseTest, MuteAndRestoreFollowTheDefaultSink) {
    PrivatePulseServer server({"module-null-sink sink_name=spk", "module-null-sink sink_name=phones"});
    ASSERT_TRUE(server.isRunning());
    server.use();
    server.pactl({"set-default-sink", "spk"});
    AudioMuteService service;

    awaitTask(service.muteSystemAudio());
    EXPECT_TRUE(sinkMuted(server, "spk"));
    awaitTask(service.restoreSystemAudio());
    EXPECT_FALSE(sinkMuted(server, "spk"));

    // The user switches outputs during a recording: the new default is the one unmuted.
    server.pactl({"set-sink-mute", "phones", "0"});
    awaitTask(service.muteSystemAudio());
    server.pactl({"set-default-sink", "phones"});
    server.pactl({"set-sink-mute", "phones", "1"});
    awaitTask(service.restoreSystemAudio());
    EXPECT_FALSE(sinkMuted(server, "phones"));
    EXPECT_TRUE(sinkMuted(server, "spk"));

    // Back on "spk", which is still muted: a mute that was there before the recording stays.
    server.pactl({"set-default-sink", "spk"});
    awaitTask(service.muteSystemAudio());
    awaitTask(service.restoreSystemAudio());
    EXPECT_TRUE(sinkMuted(server, "spk"));
}

TEST_F(AudioMuteServicePulseTest, NoServerFailsWithTheServerErrorNumber) {
    PrivatePulseServer server({"module-null-sink sink_name=spk"});
    ASSERT_TRUE(server.isRunning());
    server.use();
    AudioMuteService service;
    server.kill();
    try {
        awaitTask(service.muteSystemAudio());
        FAIL() << "mute without a server succeeded";
    } catch (const AudioMuteError& error) {
        EXPECT_EQ(error.value(), AudioMuteError::Case::failedToGetDevice);
        EXPECT_NE(error.status(), 0);
        EXPECT_TRUE(error.description().startsWith("Failed to get default output device (error: "));
    }
}

// A state folder on a read-only file system: the mute cannot be recorded, so a killed run could not have it undone
// by the next start. The recording goes on with the output as it was, and the reason is told once, truly.
TEST_F(AudioMuteServicePulseTest, AMuteThatCannotBeRecordedIsNotMade) {
    QTemporaryDir state;
    const bool mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", "ro,size=16k", "tmpfs", state.path()}) == 0;
    if (!mounted) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    PrivatePulseServer server({"module-null-sink sink_name=spk"});
    ASSERT_TRUE(server.isRunning());
    server.use();
    QStringList lines;
    Console::setObserver([&lines](const QString& line) { lines << line; });
    qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
    {
        AudioMuteService service(OutputMute::createDefault(), AudioMuteService::standardRecordPath());
        for (int take = 0; take < 2; ++take) {
            awaitTask(service.muteSystemAudio());
            EXPECT_FALSE(sinkMuted(server, "spk"));
            awaitTask(service.restoreSystemAudio());
        }
    }
    Console::setObserver(nullptr);
    qunsetenv("XDG_STATE_HOME");
    QProcess::execute("umount", {"-l", state.path()});
    const QStringList told = lines.filter("Cannot record the mute");
    ASSERT_EQ(told.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(told.at(0).contains("Read-only file system")) << told.at(0).toStdString();
    EXPECT_TRUE(told.at(0).contains("recording without muting")) << told.at(0).toStdString();
}
