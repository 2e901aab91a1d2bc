#include "Platform/x11/X11Display.h"
#include "Platform/x11/X11KeyTable.h"

// gtest before Xlib, whose macros (None, Bool, Status) break gtest's templates.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace X11KeyTable;

// Runs against the server's real keymap (the test desktop's default US layout).
TEST(X11KeyTableKeymap, KeycodesRoundTripThroughTheServerKeymap) {
    X11Display display;
    ASSERT_TRUE(display.isOpen()) << "needs DISPLAY";
    for (uint16_t vk : {uint16_t(0), uint16_t(9), uint16_t(36), uint16_t(49), uint16_t(59), uint16_t(96)}) {
        const auto keycode = keycodeForVirtualKey(display, vk);
        ASSERT_TRUE(keycode.has_value()) << vk;
        EXPECT_EQ(XkbKeycodeToKeysym(display, KeyCode(*keycode), 0, 0), *keysymForVirtualKey(vk)) << vk;
        EXPECT_EQ(virtualKeyForKeycode(display, *keycode), vk);
    }
    EXPECT_EQ(keycodeForVirtualKey(display, 10), std::nullopt);
    EXPECT_EQ(virtualKeyForKeycode(display, 0), std::nullopt);
    EXPECT_EQ(keycodeForVirtualKey(nullptr, 49), std::nullopt);
}

TEST(X11KeyTableKeymap, CheckedReportsTheErrorOfARequest) {
    X11Display display;
    ASSERT_TRUE(display.isOpen());
    EXPECT_EQ(display.checked([&] { XMapWindow(display, 0x7ffffff0); }), BadWindow);
    EXPECT_EQ(display.checked([&] { XNoOp(display); }), Success) << "an earlier error is not reported twice";
}
