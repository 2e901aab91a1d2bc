#include "Platform/x11/X11KeyTable.h"

// gtest before Xlib, whose macros (None, Bool, Status) break gtest's templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace X11KeyTable;

struct KeyRow {
    uint16_t virtualKey;
    unsigned long keysym;
    unsigned evdevCode;
};

class KeysymTable : public testing::TestWithParam<KeyRow> {};

TEST_P(KeysymTable, MapsBothWays) {
    const KeyRow row = GetParam();
    EXPECT_EQ(keysymForVirtualKey(row.virtualKey), row.keysym);
    EXPECT_EQ(virtualKeyForKeysym(row.keysym), row.virtualKey);
    EXPECT_EQ(evdevCodeForVirtualKey(row.virtualKey), row.evdevCode);
    EXPECT_EQ(virtualKeyForEvdevCode(row.evdevCode), row.virtualKey);
}

// Codes whose numbering is not alphabetical or positional are the ones a wrong table gets wrong.
INSTANTIATE_TEST_SUITE_P(UsPositions, KeysymTable,
                         testing::Values(KeyRow{0, XK_a, 30}, KeyRow{9, XK_v, 47}, KeyRow{11, XK_b, 48},
                                         KeyRow{22, XK_6, 7}, KeyRow{23, XK_5, 6}, KeyRow{36, XK_Return, 28},
                                         KeyRow{48, XK_Tab, 15}, KeyRow{49, XK_space, 57}, KeyRow{50, XK_grave, 41},
                                         KeyRow{53, XK_Escape, 1}, KeyRow{55, XK_Super_L, 125},
                                         KeyRow{58, XK_Alt_L, 56}, KeyRow{59, XK_Control_L, 29},
                                         KeyRow{63, kKeysymFn, 464}, KeyRow{96, XK_F5, 63}, KeyRow{99, XK_F3, 61},
                                         KeyRow{111, XK_F12, 88}, KeyRow{118, XK_F4, 62}, KeyRow{120, XK_F2, 60},
                                         KeyRow{122, XK_F1, 59}, KeyRow{126, XK_Up, 103}));

TEST(KeysymTable, LettersOfEitherCaseAndUnknownKeys) {
    EXPECT_EQ(virtualKeyForKeysym(XK_V), 9);
    EXPECT_EQ(keysymForVirtualKey(179), kKeysymFn) << "Globe is the Fn key";
    EXPECT_EQ(keysymForVirtualKey(10), std::nullopt) << "ISO section key has no US keysym";
    EXPECT_EQ(keysymForVirtualKey(0xFFFF), std::nullopt);
    EXPECT_EQ(virtualKeyForKeysym(XK_eacute), std::nullopt);
}

struct ModifierRow {
    const char* name;
    uint64_t flags;
    unsigned state;
};

class ModifierTable : public testing::TestWithParam<ModifierRow> {};

TEST_P(ModifierTable, MapsBothWays) {
    const ModifierRow row = GetParam();
    EXPECT_EQ(x11ModifiersForFlags(row.flags), row.state);
    EXPECT_EQ(flagsForX11Modifiers(row.state), row.flags);
}

INSTANTIATE_TEST_SUITE_P(
    Modifiers, ModifierTable,
    testing::Values(ModifierRow{"none", 0, 0}, ModifierRow{"shift", 0x20000, ShiftMask},
                    ModifierRow{"control", 0x40000, ControlMask}, ModifierRow{"optionIsAlt", 0x80000, Mod1Mask},
                    ModifierRow{"commandIsSuper", 0x100000, Mod4Mask}, ModifierRow{"capsLock", 0x10000, LockMask},
                    ModifierRow{"controlShift", 0x60000, ControlMask | ShiftMask},
                    ModifierRow{"allFour", 0x1E0000, ShiftMask | ControlMask | Mod1Mask | Mod4Mask}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModifierTable, BitsWithoutAnXModifierAreDropped) {
    EXPECT_EQ(x11ModifiersForFlags(0x800000 | 0x200000 | 0x400000 | 0x40000), unsigned(ControlMask));
    // Num Lock (Mod2), AltGr (Mod5), Mod3 and pointer buttons are not part of the vocabulary.
    EXPECT_EQ(flagsForX11Modifiers(Mod2Mask | Mod3Mask | Mod5Mask | Button1Mask | ShiftMask), 0x20000u);
}
