#pragma once

#include "Platform/KeyEventPoster.h"

#include <chrono>
#include <map>
#include <memory>
#include <vector>

class X11Display;

// Posts key events with the XTest extension on its own X connection, opened on first use by the posting
// thread. Keys go through X11KeyTable. Text events type characters the keyboard has on their own keys, and
// every other character through a spare keycode (one without keysyms) mapped to the character's keysym;
// the spare keycodes get their empty mapping back with the first event after 2 s without typing, and when
// the poster is destroyed.
class X11KeyEventPoster : public KeyEventPoster {
public:
    X11KeyEventPoster();
    ~X11KeyEventPoster() override;

    std::optional<KeyEvent> createKeyEvent(quint16 virtualKey, bool keyDown) override;
    void post(const KeyEvent& event) override;
    void pause(std::chrono::microseconds duration) override;

private:
    using Clock = std::chrono::steady_clock;
    struct OwnKey {
        unsigned keycode;
        bool shift;
    };
    struct SpareKey {
        unsigned keycode;
        unsigned long keysym; // NoSymbol while free
        Clock::time_point lastTyped;
    };

    // The connection, or null when there is no X server or it lacks XTest.
    X11Display* connection();
    void postKey(const KeyEvent& event);
    void typeText(const QString& text);
    // Keysyms the keyboard types as it is, with the first key that has them; empty unless the first group is
    // active and Caps Lock is off. Finds the spare keycodes on first use.
    std::map<unsigned long, OwnKey> readKeyboard();
    void restoreSpareKeys();
    std::vector<unsigned> modifierKeycodesToPress(quint64 flags);
    void waitForModifiersReleased();

    std::unique_ptr<X11Display> display;
    bool connectionTried = false;
    // Modifier keys pressed for the key down of an event with flags, released after its key up.
    std::vector<unsigned> pressedModifiers;
    bool spareKeysFound = false;
    std::vector<SpareKey> spareKeys;
    Clock::time_point lastTextTyped;
    Clock::time_point lastPosted;
};
