#include "Platform/portal/PortalKeyEventPoster.h"

#include "Platform/portal/RemoteDesktopPortal.h"
#include "Platform/x11/X11KeyTable.h"
#include "Platform/x11/X11UnicodeTyping.h"

#include <thread>

PortalKeyEventPoster::PortalKeyEventPoster(RemoteDesktopPortal& portal) : portal(portal) {}

PortalKeyEventPoster::~PortalKeyEventPoster() {
    // A key down with modifiers whose key up never came must not leave them held.
    for (auto modifier = pressedModifiers.rbegin(); modifier != pressedModifiers.rend(); ++modifier) {
        portal.notifyKeysym(uint32_t(*modifier), false);
    }
}

std::optional<KeyEventPoster::KeyEvent> PortalKeyEventPoster::createKeyEvent(quint16 virtualKey, bool keyDown) {
    // Keys of an insertion made while the kept grant is being restored wait for it rather than being lost.
    if (!portal.waitWhileRestoring() || !X11KeyTable::keysymForVirtualKey(virtualKey)) {
        return std::nullopt;
    }
    return KeyEvent{virtualKey, keyDown, std::nullopt, QString()};
}

void PortalKeyEventPoster::post(const KeyEvent& event) {
    if (!event.unicodeString.isEmpty()) {
        // Each character is pressed and released with the key down; the key up has nothing left to do.
        if (event.keyDown) {
            for (const X11UnicodeTyping::Keysym keysym : X11UnicodeTyping::keysymsForText(event.unicodeString)) {
                portal.notifyKeysym(uint32_t(keysym), true);
                portal.notifyKeysym(uint32_t(keysym), false);
            }
        }
        return;
    }
    const std::optional<unsigned long> keysym = X11KeyTable::keysymForVirtualKey(event.virtualKey);
    if (!keysym) {
        return;
    }
    if (event.keyDown) {
        if (event.flags) {
            for (const unsigned long modifier : X11KeyTable::modifierKeysymsForFlags(*event.flags)) {
                portal.notifyKeysym(uint32_t(modifier), true);
                pressedModifiers.push_back(modifier);
            }
        }
        portal.notifyKeysym(uint32_t(*keysym), true);
        return;
    }
    portal.notifyKeysym(uint32_t(*keysym), false);
    for (auto modifier = pressedModifiers.rbegin(); modifier != pressedModifiers.rend(); ++modifier) {
        portal.notifyKeysym(uint32_t(*modifier), false);
    }
    pressedModifiers.clear();
}

void PortalKeyEventPoster::pause(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}
