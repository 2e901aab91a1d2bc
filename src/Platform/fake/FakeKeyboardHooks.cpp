#include "Platform/fake/FakeKeyboardHooks.h"

class FakeKeyboardHooks::Tap : public EventTap {
public:
    explicit Tap(FakeKeyboardHooks& hooks) : hooks(hooks) {}
    ~Tap() override {
        hooks.tap = nullptr;
        hooks.tapHandler = nullptr;
    }
    bool setShortcut(uint16_t keyCode, uint64_t modifiers) override {
        if (hooks.refuseShortcutChanges) {
            return false;
        }
        hooks.tapKeyCode = keyCode;
        hooks.tapModifiers = modifiers;
        return true;
    }
    void setEnabled(bool value) override { enabled = value; }
    bool isEnabled() const override { return enabled; }

    FakeKeyboardHooks& hooks;
    bool enabled = false;
};

class FakeKeyboardHooks::Monitor : public KeyMonitor {
public:
    Monitor(FakeKeyboardHooks& hooks, Handler handler) : hooks(hooks), handler(std::move(handler)) {
        hooks.monitors.append(this);
        ++hooks.monitorsInstalled;
    }
    ~Monitor() override {
        hooks.monitors.removeOne(this);
        --hooks.monitorsInstalled;
    }
    FakeKeyboardHooks& hooks;
    Handler handler;
};

std::unique_ptr<EventTap> FakeKeyboardHooks::createTap(uint16_t keyCode, uint64_t modifiers, TapHandler handler) {
    if (refuseTaps) {
        return nullptr;
    }
    ++tapsCreated;
    auto created = std::make_unique<Tap>(*this);
    tap = created.get();
    tapHandler = std::move(handler);
    tapKeyCode = keyCode;
    tapModifiers = modifiers;
    return created;
}

std::unique_ptr<KeyMonitor> FakeKeyboardHooks::addFlagsMonitor(KeyMonitor::Handler handler) {
    ++monitorsCreated;
    return std::make_unique<Monitor>(*this, std::move(handler));
}

std::optional<QString> FakeKeyboardHooks::keyName(uint16_t keyCode) {
    if (layoutNames.contains(keyCode)) {
        return layoutNames.value(keyCode);
    }
    return std::nullopt;
}

bool FakeKeyboardHooks::tapEnabled() const {
    return tap && tap->enabled;
}

bool FakeKeyboardHooks::send(TapEvent::Type type, uint16_t keyCode, uint64_t flags) {
    // Disabled notices reach the handler of a disabled tap: that is how it gets switched back on.
    const bool notice = uint32_t(type) >= 0xFFFFFFFE;
    if (!tap || !tapHandler || (!tap->enabled && !notice)) {
        return false;
    }
    return tapHandler(TapEvent{type, keyCode, flags});
}

void FakeKeyboardHooks::sendFlags(uint64_t flags) {
    for (Monitor* monitor : QList<Monitor*>(monitors)) {
        monitor->handler(flags);
    }
}
