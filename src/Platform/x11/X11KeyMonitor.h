#pragma once

#include "Platform/KeyMonitor.h"
#include "Platform/x11/X11Display.h"

#include <QObject>

#include <map>
#include <memory>
#include <set>

class QSocketNotifier;

// Session-wide modifier changes from XInput 2 raw key events, on a connection of its own: raw events reach
// every client that asks, but not the connection holding a keyboard grab, so this must not share the tap's.
class X11KeyMonitor : public QObject, public KeyMonitor {
    Q_OBJECT
public:
    // nullptr without a display or without XInput 2.2.
    static std::unique_ptr<X11KeyMonitor> create(Handler handler);

private:
    explicit X11KeyMonitor(Handler handler);
    bool select();
    void readKeymap();
    void readEvents();
    void keyChanged(unsigned keycode, bool press);
    uint64_t currentFlags() const;

    X11Display display;
    Handler handler;
    QSocketNotifier* notifier = nullptr;
    int xinputOpcode = 0;
    std::map<unsigned, uint64_t> flagsOfKey; // keycode → the flag it holds (modifiers and Fn)
    std::set<unsigned> held;
};
