#pragma once

#include "Platform/KeyEventPoster.h"

#include <chrono>
#include <memory>
#include <vector>

class WaylandConnection;
class WaylandKeymap;
struct wl_seat;
struct xkb_state;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

// Posts key events through the compositor's virtual-keyboard protocol (zwp_virtual_keyboard_manager_v1), on a
// connection of its own opened by the posting thread on first use. Keys sit at their US positions; text is
// typed by keysym, and characters the US layout lacks go on empty keycodes of a keymap sent for them (the
// compositor passes it to the focused client ahead of the keys, so nothing has to settle).
class WaylandKeyEventPoster : public KeyEventPoster {
public:
    WaylandKeyEventPoster();
    ~WaylandKeyEventPoster() override;

    std::optional<KeyEvent> createKeyEvent(quint16 virtualKey, bool keyDown) override;
    void post(const KeyEvent& event) override;
    void pause(std::chrono::microseconds duration) override;

private:
    bool connect();
    void useKeymap(std::unique_ptr<WaylandKeymap> keymap);
    void sendKey(unsigned evdevCode, bool pressed);
    void typeText(const QString& text);
    void typeKeysyms(const std::vector<unsigned long>& keysyms);

    std::unique_ptr<WaylandConnection> connection;
    bool connectionTried = false;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    // The keymap sent last, and the plain US one, which tells which characters need a keymap of their own.
    std::unique_ptr<WaylandKeymap> keymap;
    std::unique_ptr<WaylandKeymap> usLayout;
    xkb_state* state = nullptr;
    // Modifier keys pressed for the key down of an event with flags, released after its key up.
    std::vector<unsigned> pressedModifiers;
};
