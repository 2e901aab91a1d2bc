#pragma once

#include "Platform/KeyEventPoster.h"

#include <functional>
#include <memory>

class RemoteDesktopPortal;
class WaylandTypingChoice;

// The key event poster of a Wayland session made before the portal said whether it can type: at first use the
// posting thread waits for the answer (see WaylandTypingChoice::waitForAnswer), then posts through the portal's
// poster when the portal was chosen and through the other one else.
class DeferredKeyEventPoster : public KeyEventPoster {
public:
    DeferredKeyEventPoster(const WaylandTypingChoice& choice, RemoteDesktopPortal& portal,
                           std::function<std::unique_ptr<KeyEventPoster>()> makeOther);
    ~DeferredKeyEventPoster() override;

    std::optional<KeyEvent> createKeyEvent(quint16 virtualKey, bool keyDown) override;
    void post(const KeyEvent& event) override;
    void pause(std::chrono::microseconds duration) override;

private:
    // The poster chosen, made on the posting thread; nothing while the choice is still open.
    KeyEventPoster* chosen();

    const WaylandTypingChoice& choice;
    RemoteDesktopPortal& portal;
    std::function<std::unique_ptr<KeyEventPoster>()> makeOther;
    std::unique_ptr<KeyEventPoster> poster;
};
