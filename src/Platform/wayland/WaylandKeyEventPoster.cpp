#include "Platform/wayland/WaylandKeyEventPoster.h"

#include "Platform/wayland/WaylandConnection.h"
#include "Platform/wayland/WaylandKeymap.h"
#include "Platform/x11/X11KeyTable.h"
#include "Platform/x11/X11UnicodeTyping.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <sys/mman.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace {

// Left-hand modifier keys (evdev codes) for the app's flag bits.
constexpr std::pair<quint64, unsigned> kModifierKeys[] = {
    {X11KeyTable::kFlagShift, 42},
    {X11KeyTable::kFlagControl, 29},
    {X11KeyTable::kFlagOption, 56},
    {X11KeyTable::kFlagCommand, 125},
};
constexpr unsigned kShiftKey = 42;

uint32_t milliseconds() {
    using namespace std::chrono;
    return uint32_t(duration_cast<std::chrono::milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// An anonymous file with the keymap, as wl_keyboard.keymap passes it; -1 when it cannot be made.
int keymapFile(const QByteArray& text) {
    const int fd = memfd_create("quillmic-keymap", MFD_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (!WaylandConnection::writeAll(fd, text)) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

WaylandKeyEventPoster::WaylandKeyEventPoster() = default;

WaylandKeyEventPoster::~WaylandKeyEventPoster() {
    if (keyboard) {
        // A key down with modifiers whose key up never came must not leave them stuck.
        for (const unsigned code : pressedModifiers) {
            sendKey(code, false);
        }
        zwp_virtual_keyboard_v1_destroy(keyboard);
    }
    if (manager) {
        zwp_virtual_keyboard_manager_v1_destroy(manager);
    }
    if (seat) {
        wl_seat_destroy(seat);
    }
    if (connection) {
        connection->roundtrip();
    }
    if (state) {
        xkb_state_unref(state);
    }
}

bool WaylandKeyEventPoster::connect() {
    if (connectionTried) {
        return keyboard != nullptr;
    }
    connectionTried = true;
    connection = std::make_unique<WaylandConnection>();
    if (!connection->isOpen()) {
        return false;
    }
    seat = static_cast<wl_seat*>(connection->bind(&wl_seat_interface, 1));
    manager =
        static_cast<zwp_virtual_keyboard_manager_v1*>(connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!seat || !manager) {
        return false;
    }
    keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
    usLayout = std::make_unique<WaylandKeymap>();
    useKeymap(std::make_unique<WaylandKeymap>());
    if (!keymap || !keymap->isValid() || !connection->roundtrip()) {
        // Refused (the compositor may allow the protocol to trusted clients only), or no keymap to send.
        keyboard = nullptr;
        return false;
    }
    return true;
}

void WaylandKeyEventPoster::useKeymap(std::unique_ptr<WaylandKeymap> next) {
    if (!next->isValid()) {
        return;
    }
    const int fd = keymapFile(next->text());
    if (fd < 0) {
        return;
    }
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(next->text().size()));
    close(fd);
    keymap = std::move(next);
    // Keys held across the change keep their state: only modifiers can be, and they sit where every keymap has them.
    xkb_state* fresh = xkb_state_new(keymap->get());
    for (const unsigned code : pressedModifiers) {
        xkb_state_update_key(fresh, code + 8, XKB_KEY_DOWN);
    }
    if (state) {
        xkb_state_unref(state);
    }
    state = fresh;
}

void WaylandKeyEventPoster::sendKey(unsigned evdevCode, bool pressed) {
    zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), evdevCode,
                                pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    const xkb_state_component changed = xkb_state_update_key(state, evdevCode + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    if (changed & (XKB_STATE_MODS_EFFECTIVE | XKB_STATE_LAYOUT_EFFECTIVE)) {
        zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(state, XKB_STATE_LAYOUT_EFFECTIVE));
    }
}

std::optional<KeyEventPoster::KeyEvent> WaylandKeyEventPoster::createKeyEvent(quint16 virtualKey, bool keyDown) {
    if (!connect() || !X11KeyTable::evdevCodeForVirtualKey(virtualKey)) {
        return std::nullopt;
    }
    return KeyEvent{virtualKey, keyDown, std::nullopt, QString()};
}

void WaylandKeyEventPoster::post(const KeyEvent& event) {
    if (!connect()) {
        return;
    }
    if (!event.unicodeString.isEmpty()) {
        // Each character is pressed and released with the key down; the key up has nothing left to do.
        if (event.keyDown) {
            typeText(event.unicodeString);
        }
        return;
    }
    const std::optional<unsigned> code = X11KeyTable::evdevCodeForVirtualKey(event.virtualKey);
    if (!code) {
        return;
    }
    if (event.keyDown) {
        if (event.flags) {
            for (const auto& [flag, modifier] : kModifierKeys) {
                if (*event.flags & flag) {
                    sendKey(modifier, true);
                    pressedModifiers.push_back(modifier);
                }
            }
        }
        sendKey(*code, true);
    } else {
        sendKey(*code, false);
        for (auto modifier = pressedModifiers.rbegin(); modifier != pressedModifiers.rend(); ++modifier) {
            sendKey(*modifier, false);
        }
        pressedModifiers.clear();
    }
    connection->roundtrip();
}

void WaylandKeyEventPoster::pause(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

void WaylandKeyEventPoster::typeText(const QString& text) {
    const std::vector<X11UnicodeTyping::Keysym> keysyms = X11UnicodeTyping::keysymsForText(text);
    // Runs that fit one keymap's spare keys; the keymap changes between runs only.
    std::vector<unsigned long> run;
    std::set<unsigned long> extras;
    for (const unsigned long keysym : keysyms) {
        if (!usLayout->keyForKeysym(keysym) && !extras.count(keysym)) {
            if (extras.size() == usLayout->spareKeyCount()) {
                typeKeysyms(run);
                run.clear();
                extras.clear();
            }
            extras.insert(keysym);
        }
        run.push_back(keysym);
    }
    typeKeysyms(run);
    connection->roundtrip();
}

void WaylandKeyEventPoster::typeKeysyms(const std::vector<unsigned long>& keysyms) {
    if (keysyms.empty()) {
        return;
    }
    const bool missing = std::any_of(keysyms.begin(), keysyms.end(),
                                     [this](unsigned long keysym) { return !keymap->keyForKeysym(keysym); });
    if (missing) {
        useKeymap(std::make_unique<WaylandKeymap>(keysyms));
    }
    for (const unsigned long keysym : keysyms) {
        const std::optional<WaylandKeymap::Key> key = keymap->keyForKeysym(keysym);
        if (!key) {
            continue;
        }
        const bool shiftHeld =
            std::find(pressedModifiers.begin(), pressedModifiers.end(), kShiftKey) != pressedModifiers.end();
        if (key->shift && !shiftHeld) {
            sendKey(kShiftKey, true);
        }
        sendKey(key->evdevCode, true);
        sendKey(key->evdevCode, false);
        if (key->shift && !shiftHeld) {
            sendKey(kShiftKey, false);
        }
    }
}
