#include "Services/AudioDeviceService.h"

#include <gtest/gtest.h>

namespace {

const std::vector<AudioSource> sources = {
    {7, "spk.monitor", "Monitor of Speakers", 2, true},
    {8, "usb-mic", "USB Microphone", 1, false},
    {9, "no-name", "", 2, false},
    {10, "no-channels", "Broken", 0, false},
    {11, "", "Nameless id", 2, false},
    {12, "headset", "Headset", 2, false},
};

} // namespace

TEST(AudioDeviceService, ListsMicrophonesInServerOrderAndSkipsMonitorsAndIncompleteSources) {
    QList<AudioInputDevice> expected{{"usb-mic", "USB Microphone"}, {"headset", "Headset"}};
    EXPECT_EQ(AudioDeviceService::inputDevices(sources), expected);
}

TEST(AudioDeviceService, DeviceIdMatchesTheIdentifierExactlyAndOnlyForInputs) {
    EXPECT_EQ(AudioDeviceService::deviceID("headset", sources), std::optional<quint32>(12));
    EXPECT_EQ(AudioDeviceService::deviceID("Headset", sources), std::nullopt);
    EXPECT_EQ(AudioDeviceService::deviceID("spk.monitor", sources), std::nullopt);
    EXPECT_EQ(AudioDeviceService::deviceID("no-channels", sources), std::nullopt);
    EXPECT_EQ(AudioDeviceService::deviceID("", sources), std::nullopt);
}
