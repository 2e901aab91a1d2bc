#pragma once

#include "Platform/EventTap.h"
#include "Platform/x11/X11Display.h"

#include <QObject>

#include <map>
#include <memory>
#include <vector>

class QSocketNotifier;
union _XEvent;

// The global shortcut as a passive key grab on the root window, on a connection of its own whose events are
// read on the main thread. While the grabbed key is held the server grabs the whole keyboard for us, so the
// modifier changes and other keys of that time reach the handler too; X11 cannot hand those back to the
// focused window, so what the handler passes is lost for the duration of the press.
class X11EventTap : public QObject, public EventTap {
    Q_OBJECT
public:
    // nullptr when there is no display or another client holds the combination.
    static std::unique_ptr<X11EventTap> create(uint16_t keyCode, uint64_t modifiers, TapHandler handler);
    ~X11EventTap() override;

    bool setShortcut(uint16_t keyCode, uint64_t modifiers) override;
    void setEnabled(bool enabled) override;
    bool isEnabled() const override { return enabled; }

private:
    explicit X11EventTap(TapHandler handler);
    bool grab();
    void ungrab();
    void readKeymap();
    std::vector<unsigned> keycodesForShortcut();
    void readEvents();
    void dispatch(_XEvent& event);

    X11Display display;
    unsigned long root = 0;
    QSocketNotifier* notifier = nullptr;
    TapHandler handler;
    uint16_t keyCode = 0;
    uint64_t modifiers = 0;
    bool enabled = false;
    bool evdevKeycodes = false;
    bool fnHeld = false;
    unsigned numLockMask = 0;
    std::map<unsigned, unsigned> modifierMasks;       // keycode → the modifier bit it sets
    std::vector<std::pair<unsigned, unsigned>> grabs; // (keycode, modifier mask) held now
};
