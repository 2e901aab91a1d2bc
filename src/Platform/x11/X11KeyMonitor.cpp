#include "Platform/x11/X11KeyMonitor.h"

#include "Platform/x11/X11KeyTable.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

using namespace X11KeyTable;

std::unique_ptr<X11KeyMonitor> X11KeyMonitor::create(Handler handler) {
    std::unique_ptr<X11KeyMonitor> monitor(new X11KeyMonitor(std::move(handler)));
    if (!monitor->display || !monitor->select()) {
        return nullptr;
    }
    return monitor;
}

X11KeyMonitor::X11KeyMonitor(Handler handler) : handler(std::move(handler)) {}

bool X11KeyMonitor::select() {
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display, "XInputExtension", &xinputOpcode, &event, &error)) {
        return false;
    }
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, int(sizeof(bits)), bits};
    const int status = display.checked([&] { XISelectEvents(display, DefaultRootWindow(display.get()), &mask, 1); });
    if (status != Success) {
        return false;
    }
    XSelectInput(display, DefaultRootWindow(display.get()), NoEventMask);
    readKeymap();

    // Start from the modifiers already held, so the first release is reported.
    char keys[32] = {};
    XQueryKeymap(display, keys);
    for (unsigned code = 8; code < 256; ++code) {
        if ((keys[code / 8] & (1 << (code % 8))) && flagsOfKey.count(code)) {
            held.insert(code);
        }
    }
    notifier = new QSocketNotifier(ConnectionNumber(display.get()), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &X11KeyMonitor::readEvents);
    return true;
}

void X11KeyMonitor::readKeymap() {
    flagsOfKey.clear();
    if (XModifierKeymap* map = XGetModifierMapping(display)) {
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode code = map->modifiermap[modifier * map->max_keypermod + i];
                const uint64_t flag = flagsForX11Modifiers(1u << modifier);
                if (code != 0 && flag != 0) {
                    flagsOfKey[code] |= flag;
                }
            }
        }
        XFreeModifiermap(map);
    }
    if (const KeyCode fn = XKeysymToKeycode(display, kKeysymFn)) {
        flagsOfKey[fn] |= kFlagFn;
    }
}

void X11KeyMonitor::readEvents() {
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            readKeymap();
            continue;
        }
        if (event.type != GenericEvent || event.xcookie.extension != xinputOpcode ||
            !XGetEventData(display, &event.xcookie)) {
            continue;
        }
        const int type = event.xcookie.evtype;
        const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
        if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
            keyChanged(unsigned(raw->detail), type == XI_RawKeyPress);
        }
        XFreeEventData(display, &event.xcookie);
    }
}

void X11KeyMonitor::keyChanged(unsigned keycode, bool press) {
    if (!flagsOfKey.count(keycode)) {
        return;
    }
    // Raw releases can arrive twice and a held modifier does not repeat: only real changes count.
    const bool changed = press ? held.insert(keycode).second : held.erase(keycode) > 0;
    if (changed && handler) {
        handler(currentFlags());
    }
}

uint64_t X11KeyMonitor::currentFlags() const {
    uint64_t flags = 0;
    for (unsigned code : held) {
        flags |= flagsOfKey.at(code);
    }
    return flags;
}
