#include "EventPump.h"
#include "MicFeeder.h"
#include "PrivatePulseServer.h"
#include "TestSpeech.h"

#include "Services/AudioCaptureService.h"
#include "Services/AudioDeviceService.h"
#include "Services/AudioEngineError.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

// Each test points this process at a sound server of its own (or none), so the shared one is never touched.
TEST(AudioCaptureServerLoss, ServerKilledMidRecordingKeepsTheTakeAndTheNextStartFails) {
    // Writing to the fifo of a dead server must fail the write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir folder;
    PrivatePulseServer server({});
    ASSERT_TRUE(server.isRunning());
    const QString micFifo = server.runtimeDir() + "/mic.fifo";
    server.pactl({"load-module", "module-pipe-source", "source_name=mic", "file=" + micFifo, "format=s16le",
                  "rate=48000", "channels=2"});
    server.pactl({"set-default-source", "mic"});
    server.use();

    AudioCaptureService service;
    awaitTask(service.startRecording(std::nullopt));
    MicFeeder feeder(micFifo, 48000, 2);
    feeder.start(TestSpeech::frames(folder.path(), 3, 48000, 2));
    pumpFor(1500);
    server.kill();
    EXPECT_TRUE(pumpUntil([&] { return !service.isRecording(); }, 5000));

    AudioData data = awaitTask(service.stopRecording());
    EXPECT_GT(data.samples.size(), 8000u); // most of the 1.5 s that were captured
    EXPECT_LT(data.samples.size(), 32000u);

    try {
        awaitTask(service.startRecording(std::nullopt));
        FAIL() << "a recording started without a server";
    } catch (const AudioEngineError& error) {
        EXPECT_NE(error.code(), 0);
        EXPECT_TRUE(error.description().contains("sound server")) << error.description().toStdString();
    }
    EXPECT_FALSE(service.isRecording());
}

TEST(AudioCaptureServerLoss, WithoutAServerStartingFailsAndThereAreNoDevices) {
    QTemporaryDir folder;
    qputenv("PULSE_SERVER", ("unix:" + folder.path() + "/no-server").toLocal8Bit());
    EXPECT_TRUE(AudioDeviceService::availableInputDevices().isEmpty());
    EXPECT_FALSE(AudioDeviceService::deviceID("mic").has_value());

    AudioCaptureService service;
    try {
        awaitTask(service.startRecording(QString("mic")));
        FAIL() << "a recording started without a server";
    } catch (const AudioEngineError& error) {
        EXPECT_EQ(error.description(), "Cannot reach the sound server: Connection refused (error 6)");
    }
    EXPECT_FALSE(service.isRecording());
    EXPECT_TRUE(awaitTask(service.stopRecording()).samples.empty());
}
