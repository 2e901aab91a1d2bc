#pragma once

#include "Platform/KeyboardHooks.h"

#include <QList>
#include <QMap>

// Keyboard hooks that tests drive: they deliver tap events and flags changes by hand and inspect what
// the code under test installed.
class FakeKeyboardHooks : public KeyboardHooks {
public:
    std::unique_ptr<EventTap> createTap(uint16_t keyCode, uint64_t modifiers, TapHandler handler) override;
    std::unique_ptr<KeyMonitor> addFlagsMonitor(KeyMonitor::Handler handler) override;
    std::optional<QString> keyName(uint16_t keyCode) override;

    // Delivers an event to the installed tap as the platform would; returns whether it was swallowed.
    // An event for a disabled (or missing) tap passes.
    bool send(TapEvent::Type type, uint16_t keyCode, uint64_t flags);
    // Delivers a flags change to every installed monitor.
    void sendFlags(uint64_t flags);

    bool refuseTaps = false;             // createTap fails, as when another client holds the combination
    bool refuseShortcutChanges = false;  // setShortcut fails
    QMap<uint16_t, QString> layoutNames; // keyName's answers; others have no name

    int tapsCreated = 0;
    int monitorsCreated = 0;
    int monitorsInstalled = 0;
    bool tapInstalled() const { return tap != nullptr; }
    bool tapEnabled() const;
    uint16_t tapKeyCode = 0;
    uint64_t tapModifiers = 0;

private:
    class Tap;
    class Monitor;
    Tap* tap = nullptr;
    TapHandler tapHandler;
    QList<Monitor*> monitors;
};
