#pragma once

#include <QByteArray>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

struct xkb_context;
struct xkb_keymap;

// The keymap a virtual keyboard of ours sends: the US layout, whose key positions the app's virtual key codes
// name, plus characters the layout lacks on keycodes it leaves empty. Compiled here with xkbcommon and sent
// as a self-contained text, so the compositor needs none of the include files.
class WaylandKeymap {
public:
    struct Key {
        unsigned evdevCode = 0;
        bool shift = false;
        bool operator==(const Key&) const = default;
    };

    // The US keymap with the extra keysyms; keysyms the layout already types, and any beyond spareKeyCount(),
    // are not added.
    explicit WaylandKeymap(const std::vector<unsigned long>& extraKeysyms = {});
    ~WaylandKeymap();
    WaylandKeymap(const WaylandKeymap&) = delete;
    WaylandKeymap& operator=(const WaylandKeymap&) = delete;

    bool isValid() const { return keymap != nullptr; }
    // The keymap as XKB text (format xkb_v1), ended by a NUL as wl_keyboard.keymap asks.
    const QByteArray& text() const { return keymapText; }
    xkb_keymap* get() const { return keymap; }

    // The key that types the keysym: on its own level or with Shift, else on an extra keycode.
    std::optional<Key> keyForKeysym(unsigned long keysym) const;
    // How many characters outside the layout one keymap can carry.
    std::size_t spareKeyCount() const { return spareKeycodes.size(); }

private:
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    QByteArray keymapText;
    std::vector<unsigned> spareKeycodes;
    std::map<unsigned long, Key> keys;
};
