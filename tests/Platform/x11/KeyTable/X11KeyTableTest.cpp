#include "Platform/x11/X11KeyTable.h"

// gtest before Xlib, whose macros (None, Bool, Status) break gtest's templates.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace X11KeyTable;

struct KeyRow {
    uint16_t virtualKey;
    unsigned long keysym;
};

class KeysymTable : public testing::TestWithParam<KeyRow> {};

TEST_P(KeysymTable, MapsBothWays) {
    const KeyRow row = GetParam();
    EXPECT_EQ(keysymForVirtualKey(row.virtualKey), row.keysym);
    EXPECT_EQ(virtualKeyForKeysym(row.keysym), row.virtualKey);
}

// Codes whose numbering is not alphabetical or positional are the ones a wrong table gets wrong.
INSTANTIATE_TEST_SUITE_P(UsPositions, KeysymTable,
                         testing::Values(KeyRow{0, XK_a}, KeyRow{9, XK_v}, KeyRow{11, XK_b}, KeyRow{22, XK_6},
                                         KeyRow{23, XK_5}, KeyRow{36, XK_Return}, KeyRow{48, XK_Tab},
                                         KeyRow{49, XK_space}, KeyRow{50, XK_grave}, KeyRow{53, XK_Escape},
                                         KeyRow{55, XK_Super_L}, KeyRow{58, XK_Alt_L}, KeyRow{59, XK_Control_L},
                                         KeyRow{63, kKeysymFn}, KeyRow{96, XK_F5}, KeyRow{99, XK_F3},
                                         KeyRow{111, XK_F12}, KeyRow{118, XK_F4}, KeyRow{120, XK_F2},
                                         KeyRow{122, XK_F1}, KeyRow{126, XK_Up}));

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
