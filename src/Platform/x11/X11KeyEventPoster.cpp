#include "Platform/x11/X11KeyEventPoster.h"

#include "Platform/x11/X11Display.h"
#include "Platform/x11/X11KeyTable.h"
#include "Platform/x11/X11UnicodeTyping.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <map>
#include <thread>

namespace {

// Clients reload a changed keymap asynchronously: keys typed sooner than this after the change, or a mapping
// restored sooner than this after typing, arrive as the wrong character or not at all (0-5 ms fails, 30-50 ms
// holds on Xvfb with Qt and Xlib clients).
constexpr auto kKeymapSettleTime = std::chrono::milliseconds(40);

// A client that lags behind reloads the keymap only when it reaches the change, and then reads the keys it
// has not handled yet with the mapping of that moment. So a spare keycode keeps its keysym for a while after
// it was typed before it is given another one, and the spare keys are restored only at an event that comes
// after typing has been idle for longer.
constexpr auto kSpareKeyReuseDelay = std::chrono::milliseconds(500);
constexpr auto kSpareKeyRestoreDelay = std::chrono::seconds(2);

// The shortcut that ends a dictation is often still held when its text is ready. Keys typed under the user's
// Ctrl or Shift arrive as shortcuts or not at all, so a new insertion waits for them to be released, but not for
// longer than a held modifier plausibly takes; events that follow each other closer than the gap belong to one
// insertion and never wait.
constexpr auto kInsertionGap = std::chrono::milliseconds(250);
constexpr auto kModifierReleaseWait = std::chrono::seconds(1);
constexpr auto kModifierPollInterval = std::chrono::milliseconds(10);

// Both levels carry the keysym: with a single keysym, X would type an upper-case letter as lower case.
constexpr int kKeysymsPerRemappedKeycode = 2;

void remapKeycode(Display* display, unsigned keycode, KeySym keysym) {
    KeySym symbols[kKeysymsPerRemappedKeycode] = {keysym, keysym};
    XChangeKeyboardMapping(display, static_cast<int>(keycode), kKeysymsPerRemappedKeycode, symbols, 1);
}

class ModifierMap {
public:
    explicit ModifierMap(Display* display) : map(XGetModifierMapping(display)) {}
    ~ModifierMap() {
        if (map) {
            XFreeModifiermap(map);
        }
    }
    ModifierMap(const ModifierMap&) = delete;
    ModifierMap& operator=(const ModifierMap&) = delete;

    XModifierKeymap* map;
};

class KeyboardMapping {
public:
    KeyboardMapping(Display* display, int firstKeycode, int count)
        : keysyms(XGetKeyboardMapping(display, static_cast<KeyCode>(firstKeycode), count, &perKeycode)) {}
    ~KeyboardMapping() {
        if (keysyms) {
            XFree(keysyms);
        }
    }
    KeyboardMapping(const KeyboardMapping&) = delete;
    KeyboardMapping& operator=(const KeyboardMapping&) = delete;

    int perKeycode = 0;
    KeySym* keysyms;
};

} // namespace

X11KeyEventPoster::X11KeyEventPoster() = default;

X11KeyEventPoster::~X11KeyEventPoster() {
    if (!display) {
        return;
    }
    // A key down with modifiers whose key up never came must not leave them stuck.
    for (const unsigned keycode : pressedModifiers) {
        XTestFakeKeyEvent(*display, keycode, False, CurrentTime);
    }
    XSync(*display, False);
    restoreSpareKeys();
}

X11Display* X11KeyEventPoster::connection() {
    if (!connectionTried) {
        connectionTried = true;
        auto opened = std::make_unique<X11Display>();
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (opened->isOpen() && XTestQueryExtension(*opened, &eventBase, &errorBase, &major, &minor)) {
            display = std::move(opened);
        }
    }
    return display.get();
}

std::optional<KeyEventPoster::KeyEvent> X11KeyEventPoster::createKeyEvent(quint16 virtualKey, bool keyDown) {
    X11Display* x = connection();
    if (!x || !X11KeyTable::keycodeForVirtualKey(*x, virtualKey)) {
        return std::nullopt;
    }
    return KeyEvent{virtualKey, keyDown, std::nullopt, QString()};
}

void X11KeyEventPoster::post(const KeyEvent& event) {
    if (!connection()) {
        return;
    }
    if (Clock::now() - lastTextTyped > kSpareKeyRestoreDelay) {
        restoreSpareKeys();
    }
    if (Clock::now() - lastPosted > kInsertionGap) {
        waitForModifiersReleased();
    }
    lastPosted = Clock::now();
    if (!event.unicodeString.isEmpty()) {
        // Each character is pressed and released with the key down; the key up has nothing left to do.
        if (event.keyDown) {
            typeText(event.unicodeString);
        }
        return;
    }
    postKey(event);
}

void X11KeyEventPoster::pause(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

void X11KeyEventPoster::postKey(const KeyEvent& event) {
    Display* x = *display;
    const std::optional<unsigned> keycode = X11KeyTable::keycodeForVirtualKey(x, event.virtualKey);
    if (!keycode) {
        return;
    }
    if (event.keyDown) {
        if (event.flags) {
            for (const unsigned modifier : modifierKeycodesToPress(*event.flags)) {
                XTestFakeKeyEvent(x, modifier, True, CurrentTime);
                pressedModifiers.push_back(modifier);
            }
        }
        XTestFakeKeyEvent(x, *keycode, True, CurrentTime);
    } else {
        XTestFakeKeyEvent(x, *keycode, False, CurrentTime);
        for (auto modifier = pressedModifiers.rbegin(); modifier != pressedModifiers.rend(); ++modifier) {
            XTestFakeKeyEvent(x, *modifier, False, CurrentTime);
        }
        pressedModifiers.clear();
    }
    XSync(x, False);
}

// One key per X modifier the flags ask for, unless the user already holds a key of that modifier.
std::vector<unsigned> X11KeyEventPoster::modifierKeycodesToPress(quint64 flags) {
    Display* x = *display;
    const unsigned mask = X11KeyTable::x11ModifiersForFlags(flags) & ~static_cast<unsigned>(LockMask);
    const ModifierMap modifiers(x);
    if (!modifiers.map) {
        return {};
    }
    char held[32] = {};
    XQueryKeymap(x, held);
    const auto isHeld = [&held](KeyCode keycode) { return keycode != 0 && ((held[keycode / 8] >> (keycode % 8)) & 1); };

    std::vector<unsigned> keycodes;
    const int perModifier = modifiers.map->max_keypermod;
    for (int index = 0; index < 8; ++index) {
        if (!(mask & (1u << index))) {
            continue;
        }
        const KeyCode* row = modifiers.map->modifiermap + index * perModifier;
        const KeyCode* end = row + perModifier;
        if (std::any_of(row, end, isHeld)) {
            continue;
        }
        const KeyCode* first = std::find_if(row, end, [](KeyCode keycode) { return keycode != 0; });
        if (first != end) {
            keycodes.push_back(*first);
        }
    }
    return keycodes;
}

std::map<unsigned long, X11KeyEventPoster::OwnKey> X11KeyEventPoster::readKeyboard() {
    Display* x = *display;
    std::map<unsigned long, OwnKey> ownKeys;
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(x, &minKeycode, &maxKeycode);
    const KeyboardMapping mapping(x, minKeycode, maxKeycode - minKeycode + 1);
    if (!mapping.keysyms) {
        return ownKeys;
    }
    // The first two columns are the first group's plain and shifted levels; they only type what they show
    // while that group is active and Caps Lock is off.
    XkbStateRec state{};
    const bool firstGroupPlain =
        XkbGetState(x, XkbUseCoreKbd, &state) == Success && state.group == 0 && !(state.locked_mods & LockMask);
    const bool findSpareKeys = !spareKeysFound;
    spareKeysFound = true;
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        const bool ours = std::any_of(spareKeys.begin(), spareKeys.end(),
                                      [keycode](const SpareKey& spare) { return spare.keycode == unsigned(keycode); });
        if (ours) {
            continue;
        }
        const KeySym* symbols = mapping.keysyms + (keycode - minKeycode) * mapping.perKeycode;
        if (std::all_of(symbols, symbols + mapping.perKeycode, [](KeySym keysym) { return keysym == NoSymbol; })) {
            if (findSpareKeys) {
                spareKeys.push_back({static_cast<unsigned>(keycode), NoSymbol, Clock::time_point()});
            }
            continue;
        }
        if (!firstGroupPlain) {
            continue;
        }
        for (int level = 0; level < std::min(mapping.perKeycode, 2); ++level) {
            if (symbols[level] != NoSymbol) {
                ownKeys.try_emplace(symbols[level], OwnKey{static_cast<unsigned>(keycode), level == 1});
            }
        }
    }
    return ownKeys;
}

void X11KeyEventPoster::waitForModifiersReleased() {
    Display* x = *display;
    const ModifierMap modifiers(x);
    if (!modifiers.map) {
        return;
    }
    // Shift, Control, Mod1 (Alt) and Mod4 (Super); Lock and the Num Lock modifier are states, not held keys.
    std::vector<unsigned> keycodes;
    for (const int index : {ShiftMapIndex, ControlMapIndex, Mod1MapIndex, Mod4MapIndex}) {
        for (int k = 0; k < modifiers.map->max_keypermod; ++k) {
            const KeyCode code = modifiers.map->modifiermap[index * modifiers.map->max_keypermod + k];
            if (code != 0) {
                keycodes.push_back(code);
            }
        }
    }
    const auto deadline = Clock::now() + kModifierReleaseWait;
    while (Clock::now() < deadline) {
        char keys[32];
        XQueryKeymap(x, keys);
        const bool held = std::any_of(keycodes.begin(), keycodes.end(),
                                      [&](unsigned code) { return (keys[code / 8] >> (code % 8)) & 1; });
        if (!held) {
            return;
        }
        std::this_thread::sleep_for(kModifierPollInterval);
    }
}

void X11KeyEventPoster::restoreSpareKeys() {
    bool changed = false;
    for (SpareKey& spare : spareKeys) {
        if (spare.keysym != NoSymbol) {
            remapKeycode(*display, spare.keycode, NoSymbol);
            spare.keysym = NoSymbol;
            changed = true;
        }
    }
    if (changed) {
        XSync(*display, False);
    }
}

void X11KeyEventPoster::typeText(const QString& text) {
    Display* x = *display;
    const std::vector<X11UnicodeTyping::Keysym> keysyms = X11UnicodeTyping::keysymsForText(text);
    if (keysyms.empty()) {
        return;
    }
    const std::map<unsigned long, OwnKey> ownKeys = readKeyboard();
    const std::vector<unsigned> shiftKeys = modifierKeycodesToPress(X11KeyTable::kFlagShift);

    // Keys waiting to be typed, and whether a keymap change is still settling in the clients.
    std::vector<std::pair<unsigned, bool>> pending;
    std::vector<SpareKey*> pendingSpares;
    bool remapped = false;
    const auto flush = [&] {
        if (remapped) {
            XSync(x, False);
            std::this_thread::sleep_for(kKeymapSettleTime);
            remapped = false;
        }
        for (const auto& [keycode, shift] : pending) {
            if (shift) {
                for (const unsigned key : shiftKeys) {
                    XTestFakeKeyEvent(x, key, True, CurrentTime);
                }
            }
            XTestFakeKeyEvent(x, keycode, True, CurrentTime);
            XTestFakeKeyEvent(x, keycode, False, CurrentTime);
            if (shift) {
                for (const unsigned key : shiftKeys) {
                    XTestFakeKeyEvent(x, key, False, CurrentTime);
                }
            }
        }
        XSync(x, False);
        const Clock::time_point now = Clock::now();
        for (SpareKey* spare : pendingSpares) {
            spare->lastTyped = now;
        }
        pending.clear();
        pendingSpares.clear();
    };

    for (const X11UnicodeTyping::Keysym keysym : keysyms) {
        if (const auto own = ownKeys.find(keysym); own != ownKeys.end()) {
            pending.emplace_back(own->second.keycode, own->second.shift);
            continue;
        }
        auto spare = std::find_if(spareKeys.begin(), spareKeys.end(),
                                  [keysym](const SpareKey& key) { return key.keysym == keysym; });
        if (spare == spareKeys.end()) {
            if (spareKeys.empty()) {
                continue;
            }
            const auto isPending = [&](const SpareKey& key) {
                return std::find(pendingSpares.begin(), pendingSpares.end(), &key) != pendingSpares.end();
            };
            if (std::all_of(spareKeys.begin(), spareKeys.end(), isPending)) {
                flush();
            }
            // A free key, else the one typed longest ago.
            spare = std::min_element(spareKeys.begin(), spareKeys.end(), [&](const SpareKey& a, const SpareKey& b) {
                if (isPending(a) != isPending(b)) {
                    return !isPending(a);
                }
                if ((a.keysym == NoSymbol) != (b.keysym == NoSymbol)) {
                    return a.keysym == NoSymbol;
                }
                return a.lastTyped < b.lastTyped;
            });
            if (spare->keysym != NoSymbol) {
                const auto reusable = spare->lastTyped + kSpareKeyReuseDelay;
                if (Clock::now() < reusable) {
                    flush();
                    std::this_thread::sleep_until(reusable);
                }
            }
            remapKeycode(x, spare->keycode, keysym);
            spare->keysym = keysym;
            remapped = true;
        }
        pending.emplace_back(spare->keycode, false);
        pendingSpares.push_back(&*spare);
    }
    flush();
    lastTextTyped = Clock::now();
}
