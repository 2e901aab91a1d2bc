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

// The shortcut's key is a position: on the evdev keycode set it does not depend on the layout's symbols.
TEST(X11KeyTableKeymap, PositionsFollowTheEvdevKeycodes) {
    X11Display display;
    ASSERT_TRUE(display.isOpen());
    ASSERT_TRUE(hasEvdevKeycodes(display)) << "Xvfb's default keymap uses the evdev keycodes";
    EXPECT_EQ(positionKeycodeForVirtualKey(display, 49, true), 65u);
    EXPECT_EQ(positionKeycodeForVirtualKey(display, 12, true), 24u) << "Q";
    EXPECT_EQ(virtualKeyForPositionKeycode(display, 24, true), 12);
    EXPECT_EQ(positionKeycodeForVirtualKey(display, 63, true), std::nullopt) << "Fn's code is beyond 255";
    // Other keycode sets fall back to the keysym a US layout has there.
    EXPECT_EQ(positionKeycodeForVirtualKey(display, 49, false), keycodeForVirtualKey(display, 49));
}

TEST(X11KeyTableKeymap, CheckedReportsTheErrorOfARequest) {
    X11Display display;
    ASSERT_TRUE(display.isOpen());
    EXPECT_EQ(display.checked([&] { XMapWindow(display, 0x7ffffff0); }), BadWindow);
    EXPECT_EQ(display.checked([&] { XNoOp(display); }), Success) << "an earlier error is not reported twice";
}
