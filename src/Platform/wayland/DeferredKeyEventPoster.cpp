#include "Platform/wayland/DeferredKeyEventPoster.h"

#include "Platform/portal/PortalKeyEventPoster.h"
#include "Platform/wayland/WaylandTypingChoice.h"

#include <thread>

DeferredKeyEventPoster::DeferredKeyEventPoster(const WaylandTypingChoice& choice, RemoteDesktopPortal& portal,
                                               std::function<std::unique_ptr<KeyEventPoster>()> makeOther)
    : choice(choice), portal(portal), makeOther(std::move(makeOther)) {}

DeferredKeyEventPoster::~DeferredKeyEventPoster() = default;

KeyEventPoster* DeferredKeyEventPoster::chosen() {
    if (!poster) {
        const WaylandTypingChoice::Typing typing = choice.waitForAnswer();
        if (typing == WaylandTypingChoice::Typing::portal) {
            poster = std::make_unique<PortalKeyEventPoster>(portal);
        } else if (typing != WaylandTypingChoice::Typing::undecided) {
            poster = makeOther();
        }
        // Still open long after the portal's time: nothing is typed now, and a later insertion looks again.
    }
    return poster.get();
}

std::optional<KeyEventPoster::KeyEvent> DeferredKeyEventPoster::createKeyEvent(quint16 virtualKey, bool keyDown) {
    KeyEventPoster* target = chosen();
    return target ? target->createKeyEvent(virtualKey, keyDown) : std::nullopt;
}

void DeferredKeyEventPoster::post(const KeyEvent& event) {
    if (KeyEventPoster* target = chosen()) {
        target->post(event);
    }
}

void DeferredKeyEventPoster::pause(std::chrono::microseconds duration) {
    if (KeyEventPoster* target = chosen()) {
        target->pause(duration);
        return;
    }
    std::this_thread::sleep_for(duration);
}
