#include "Services/AudioMuteService.h"
#include "EventPump.h"
#include "Platform/Console.h"
#include "Platform/fake/FakeOutputMute.h"
#include "Services/AudioMuteError.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <mutex>

namespace {

class AudioMuteServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        lines.clear();
        auto fake = std::make_unique<FakeOutputMute>();
        output = fake.get();
        service = std::make_unique<AudioMuteService>(std::move(fake));
        Console::setObserver([this](const QString& line) {
            std::lock_guard lock(mutex);
            lines.append(line);
        });
    }
    void TearDown() override { Console::setObserver(nullptr); }

    void mute() { awaitTask(service->muteSystemAudio()); }
    void restore() { awaitTask(service->restoreSystemAudio()); }
    QStringList printed() {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

    FakeOutputMute* output = nullptr;
    std::unique_ptr<AudioMuteService> service;
    std::mutex mutex;
    QStringList lines;
};

const QString mutedLine = "[AudioMuteService] System audio muted";
const QString skippedLine = "[AudioMuteService] System was already muted, skipping";
const QString notOursLine = "[AudioMuteService] We didn't mute, skipping restore";

} // namespace

TEST_F(AudioMuteServiceTest, MutesAnUnmutedOutputAndRestoresIt) {
    mute();
    EXPECT_EQ(output->writes, QStringList{"spk=1"});
    EXPECT_EQ(printed(), QStringList{mutedLine});
    restore();
    EXPECT_EQ(output->writes, (QStringList{"spk=1", "spk=0"}));
    EXPECT_EQ(printed(), QStringList{"[AudioMuteService] System audio restored to previous state (muted: false)"});
    restore();
    EXPECT_EQ(printed(), QStringList{notOursLine});
    EXPECT_EQ(output->writes.size(), 2);
}

TEST_F(AudioMuteServiceTest, LeavesTheUsersOwnMuteAlone) {
    output->muted["spk"] = true;
    mute();
    restore();
    EXPECT_TRUE(output->writes.isEmpty());
    EXPECT_EQ(printed(), (QStringList{skippedLine, notOursLine}));
    EXPECT_TRUE(output->muted["spk"]);
}

TEST_F(AudioMuteServiceTest, RestoresTheDefaultOutputOfTheMomentOfTheRestore) {
    output->muted["headphones"] = false;
    mute();
    output->defaultDevice = "headphones";
    restore();
    EXPECT_EQ(output->writes, (QStringList{"spk=1", "headphones=0"}));
}

TEST_F(AudioMuteServiceTest, FailuresCarryTheServerErrorAndKeepTheState) {
    struct Case {
        const char* name;
        int FakeOutputMute::*status;
        AudioMuteError::Case expected;
        QString description;
    };
    const Case cases[] = {
        {"device", &FakeOutputMute::deviceStatus, AudioMuteError::Case::failedToGetDevice,
         "Failed to get default output device (error: 6)"},
        {"read", &FakeOutputMute::readStatus, AudioMuteError::Case::failedToGetMuteState,
         "Failed to get mute state (error: 6)"},
        {"write", &FakeOutputMute::writeStatus, AudioMuteError::Case::failedToSetMuteState,
         "Failed to set mute state (error: 6)"},
    };
    for (const Case& c : cases) {
        SetUp();
        output->*c.status = 6;
        try {
            mute();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const AudioMuteError& error) {
            EXPECT_EQ(error.value(), c.expected) << c.name;
            EXPECT_EQ(error.description(), c.description) << c.name;
            EXPECT_EQ(QString::fromUtf8(error.what()), c.description) << c.name;
        }
        // Nothing was muted by us, so a restore touches nothing.
        output->*c.status = 0;
        restore();
        EXPECT_TRUE(output->writes.isEmpty()) << c.name;
    }
}

TEST_F(AudioMuteServiceTest, AFailedRestoreStaysOpenAndTheNextOneTriesAgain) {
    mute();
    output->writeStatus = 22;
    EXPECT_THROW(restore(), AudioMuteError);
    output->writeStatus = 0;
    restore();
    EXPECT_EQ(output->writes, (QStringList{"spk=1", "spk=0"}));
}

TEST_F(AudioMuteServiceTest, AMuteWhileOurFailedRestoreIsOpenStillRestoresTheOriginalState) {
    mute();
    output->writeStatus = 22;
    EXPECT_THROW(restore(), AudioMuteError);
    output->writeStatus = 0;
    mute(); // reads the output as muted, by us
    restore();
    EXPECT_EQ(output->writes, (QStringList{"spk=1", "spk=0"}));
    EXPECT_FALSE(output->muted["spk"]);
}

// The record of our mute lasts as long as the mute; a service of a later run (the next start) that finds it undoes
// the mute when the output is still muted, keeps it while the sound server cannot be asked, and drops it otherwise.
TEST(AudioMuteServiceRecord, AMuteLeftInForceIsUndoneByTheNextStart) {
    struct Case {
        const char* name;
        bool stillMuted;
        int readStatus;
        QStringList writes;
        bool recordKept;
    };
    const Case cases[] = {
        {"still muted", true, 0, {"spk=0"}, false},
        {"unmuted by the user meanwhile", false, 0, {}, false},
        {"output gone", true, OutputMute::noSuchOutput, {}, false},
        {"sound server unreachable", true, 6, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString record = dir.filePath("state/Quillmic/output-muted.json");
        {
            auto output = std::make_unique<FakeOutputMute>();
            AudioMuteService earlier(std::move(output), record);
            awaitTask(earlier.muteSystemAudio());
            EXPECT_TRUE(QFile::exists(record));
            awaitTask(earlier.restoreSystemAudio());
            EXPECT_FALSE(QFile::exists(record));
            awaitTask(earlier.muteSystemAudio());
            // The run ends here without its restore.
        }
        ASSERT_TRUE(QFile::exists(record));
        auto output = std::make_unique<FakeOutputMute>();
        FakeOutputMute* server = output.get();
        server->muted["spk"] = c.stillMuted;
        server->readStatus = c.readStatus;
        AudioMuteService next(std::move(output), record);
        awaitTask(next.restoreLeftoverMute());
        EXPECT_EQ(server->writes, c.writes);
        EXPECT_EQ(QFile::exists(record), c.recordKept);
    }
}
