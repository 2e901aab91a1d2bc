#pragma once

#include "Platform/KeyEventPoster.h"

#include <memory>
#include <vector>

class X11Display;

// Posts key events with the XTest extension on its own X connection, opened on first use by the posting
// thread. Keys go through X11KeyTable; text events type each character through a spare keycode that is
// mapped to the character's keysym for the moment.
class X11KeyEventPoster : public KeyEventPoster {
public:
    X11KeyEventPoster();
    ~X11KeyEventPoster() override;

    std::optional<KeyEvent> createKeyEvent(quint16 virtualKey, bool keyDown) override;
    void post(const KeyEvent& event) override;
    void pause(std::chrono::microseconds duration) override;

private:
    // The connection, or null when there is no X server or it lacks XTest.
    X11Display* connection();
    void postKey(const KeyEvent& event);
    void typeText(const QString& text);
    std::vector<unsigned> spareKeycodes();
    std::vector<unsigned> modifierKeycodesToPress(quint64 flags);

    std::unique_ptr<X11Display> display;
    bool connectionTried = false;
    // Modifier keys pressed for the key down of an event with flags, released after its key up.
    std::vector<unsigned> pressedModifiers;
};
