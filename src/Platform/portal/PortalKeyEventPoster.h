#pragma once

#include "Platform/KeyEventPoster.h"

#include <cstdint>
#include <vector>

class RemoteDesktopPortal;

// Posts key events through the desktop portal's remote control of the keyboard: every key and character as the
// keysym the compositor types, from the thread that posts. Keys are their US keysyms with the flags' modifier
// keys held around them; a text goes keysym by keysym, and the compositor finds the key for each one. Nothing is
// posted while the portal's session is not running; while a restore of the kept grant is under way, the posting
// thread waits for it (a few seconds at most, see RemoteDesktopPortal::kRestoreWait).
class PortalKeyEventPoster : public KeyEventPoster {
public:
    explicit PortalKeyEventPoster(RemoteDesktopPortal& portal);
    ~PortalKeyEventPoster() override;

    std::optional<KeyEvent> createKeyEvent(quint16 virtualKey, bool keyDown) override;
    void post(const KeyEvent& event) override;
    void pause(std::chrono::microseconds duration) override;

private:
    RemoteDesktopPortal& portal;
    // Modifier keys pressed for the key down of an event with flags, released after its key up.
    std::vector<unsigned long> pressedModifiers;
};
