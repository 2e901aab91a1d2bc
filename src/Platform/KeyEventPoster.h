#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>

// Synthesised keyboard input for the focused application. Keys are the app's own virtual key codes and
// flag bits (US layout positions; shift 0x20000, control 0x40000, option 0x80000, command 0x100000).
// All calls come from one thread at a time (the text-insertion worker).
class KeyEventPoster {
public:
    struct KeyEvent {
        quint16 virtualKey = 0;
        bool keyDown = true;
        // Unset: the event keeps the modifiers the user holds. Set: the key is posted with these modifiers
        // pressed around it.
        std::optional<quint64> flags;
        // Not empty: the event carries this text, which the application receives in place of the key.
        QString unicodeString;

        bool operator==(const KeyEvent&) const = default;
    };

    virtual ~KeyEventPoster() = default;

    // An event for the key, or nothing when it cannot be made (no display connection, no key for the code).
    virtual std::optional<KeyEvent> createKeyEvent(quint16 virtualKey, bool keyDown) = 0;
    virtual void post(const KeyEvent& event) = 0;
    // Blocks the posting thread between two events.
    virtual void pause(std::chrono::microseconds duration) = 0;

    static std::unique_ptr<KeyEventPoster> createDefault();
};
