#include "Platform/x11/X11KeyEventPoster.h"

#include "Platform/x11/X11Display.h"
#include "Platform/x11/X11KeyTable.h"
#include "Platform/x11/X11UnicodeTyping.h"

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

// Both levels carry the keysym: with a single keysym, X would type an upper-case letter as lower case.
constexpr int kKeysymsPerRemappedKeycode = 2;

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
    // A key down with modifiers whose key up never came must not leave them stuck.
    if (display && !pressedModifiers.empty()) {
        for (const unsigned keycode : pressedModifiers) {
            XTestFakeKeyEvent(*display, keycode, False, CurrentTime);
        }
        XSync(*display, False);
    }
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

std::vector<unsigned> X11KeyEventPoster::spareKeycodes() {
    Display* x = *display;
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(x, &minKeycode, &maxKeycode);
    const KeyboardMapping mapping(x, minKeycode, maxKeycode - minKeycode + 1);
    std::vector<unsigned> spare;
    if (!mapping.keysyms) {
        return spare;
    }
    for (int keycode = minKeycode; keycode <= maxKeycode; ++keycode) {
        const KeySym* symbols = mapping.keysyms + (keycode - minKeycode) * mapping.perKeycode;
        if (std::all_of(symbols, symbols + mapping.perKeycode, [](KeySym keysym) { return keysym == NoSymbol; })) {
            spare.push_back(static_cast<unsigned>(keycode));
        }
    }
    return spare;
}

void X11KeyEventPoster::typeText(const QString& text) {
    Display* x = *display;
    const std::vector<X11UnicodeTyping::Keysym> keysyms = X11UnicodeTyping::keysymsForText(text);
    const std::vector<unsigned> spare = spareKeycodes();
    if (keysyms.empty() || spare.empty()) {
        return;
    }
    const auto remap = [x](unsigned keycode, KeySym keysym) {
        KeySym symbols[kKeysymsPerRemappedKeycode] = {keysym, keysym};
        XChangeKeyboardMapping(x, static_cast<int>(keycode), kKeysymsPerRemappedKeycode, symbols, 1);
    };
    for (const auto& batch : X11UnicodeTyping::batchesForSpareKeycodes(keysyms, spare.size())) {
        std::map<X11UnicodeTyping::Keysym, unsigned> keycodes;
        for (const X11UnicodeTyping::Keysym keysym : batch) {
            if (!keycodes.contains(keysym)) {
                const unsigned keycode = spare[keycodes.size()];
                keycodes.emplace(keysym, keycode);
                remap(keycode, keysym);
            }
        }
        XSync(x, False);
        std::this_thread::sleep_for(kKeymapSettleTime);

        for (const X11UnicodeTyping::Keysym keysym : batch) {
            XTestFakeKeyEvent(x, keycodes.at(keysym), True, CurrentTime);
            XTestFakeKeyEvent(x, keycodes.at(keysym), False, CurrentTime);
        }
        XSync(x, False);
        std::this_thread::sleep_for(kKeymapSettleTime);

        for (const auto& [keysym, keycode] : keycodes) {
            remap(keycode, NoSymbol);
        }
        XSync(x, False);
    }
}

std::unique_ptr<KeyEventPoster> KeyEventPoster::createDefault() {
    return std::make_unique<X11KeyEventPoster>();
}
