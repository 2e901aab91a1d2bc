#pragma once

#include "Platform/AccessibilityTrust.h"
#include "Platform/DesktopNotifier.h"
#include "Platform/EventTap.h"
#include "Platform/KeyMonitor.h"
#include "Platform/KeyboardHooks.h"
#include "Platform/SystemLog.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class SettingsStore;

// What handleEvent does with one tapped event; a pure function of the event and the manager's state.
struct HotkeyDecision {
    enum class Call { None, KeyDown, KeyUp };
    bool swallow = false;
    bool isKeyDown = false; // the new value
    Call call = Call::None;
    // The plain-key rows log "Calling on…" before they call; the Globe/Fn and broken-modifier rows do not.
    bool announceCall = false;
    QString infoLog; // empty: none
};

// What handleFnKeyEvent does with one flags change seen by the monitor.
struct FnKeyDecision {
    bool fnKeyWasPressed = false;
    bool isKeyDown = false;
    HotkeyDecision::Call call = HotkeyDecision::Call::None;
    QString consoleLine; // empty: none
};

// The global recording shortcut: one virtual key code with modifiers, or the Globe/Fn key (63 or 179).
// Its presses are taken from every other application and reported through onKeyDown on the main thread.
// A shortcut that another client holds is tried again every grabRetryInterval until it is free or changes;
// the user hears of it once per shortcut, through the notifier.
class HotkeyManager : public QObject {
    Q_OBJECT
public:
    static constexpr uint16_t kDefaultKeyCode = 49;        // Space
    static constexpr uint64_t kDefaultModifiers = 0x60000; // control + shift
    static constexpr std::chrono::seconds grabRetryInterval{5};

    static HotkeyManager& shared();
    // Without a notifier a taken shortcut is only logged.
    HotkeyManager(std::unique_ptr<KeyboardHooks> hooks, std::unique_ptr<AccessibilityTrust> trust,
                  SettingsStore& settings, std::unique_ptr<DesktopNotifier> notifier = nullptr,
                  QObject* parent = nullptr);
    ~HotkeyManager() override;

    void loadSavedHotkey();
    void start();
    void stop();
    void setHotkey(uint16_t keyCode, uint64_t modifiers);
    QString shortcutString() const;

    static bool checkModifiers(uint64_t eventFlags, uint64_t modifiers);
    static HotkeyDecision decideEvent(const TapEvent& event, uint16_t keyCode, uint64_t modifiers, bool isKeyDown);
    static FnKeyDecision decideFnKeyEvent(uint64_t flags, bool fnKeyWasPressed, bool isKeyDown);
    static bool isGlobeKey(uint16_t keyCode) { return keyCode == 63 || keyCode == 179; }

    // A key event that reached one of our own windows instead of the tap (an open popover holds the keyboard, so
    // no passive grab fires): the shortcut's press and release are taken as the tap takes them, repeats are
    // dropped. True when the event belongs to the shortcut and must not reach the window's controls.
    bool handleOwnWindowKey(bool press, bool autoRepeat, unsigned nativeKeycode, unsigned long keysym, uint64_t flags);
    // Whether such a key event is the shortcut's own key with its modifiers, while the shortcut is in force.
    bool isShortcutKey(unsigned nativeKeycode, unsigned long keysym, uint64_t flags);

    // The tap's entry point; userInfo is the manager, not owned. True swallows the event.
    friend bool hotkeyCallback(const TapEvent& event, void* userInfo);

    uint16_t keyCode = kDefaultKeyCode;
    uint64_t modifiers = kDefaultModifiers;
    std::unique_ptr<EventTap> eventTap;
    std::unique_ptr<KeyMonitor> fnKeyMonitor;
    bool fnKeyWasPressed = false;
    std::function<void()> onKeyDown;
    std::function<void()> onKeyUp;
    bool isKeyDown = false;

    // Whether the Globe/Fn key can be the shortcut in this session.
    bool catchesGlobeKey() const { return hooks && hooks->catchesGlobeKey(); }

    // The keys the desktop itself runs the shortcut with, where it keeps a binding of its own that differs from
    // ours (a portal remembers the user's first choice); empty when it uses ours.
    QString desktopTrigger() const { return desktopTriggerText; }
    void setDesktopTrigger(const QString& text);

    // A Wayland desktop without a shortcut portal passes our grab the keys of X11 windows only: there a key the
    // user binds to `quillmic --toggle` starts a recording, and the texts name it instead of the shortcut.
    bool bindsToggleCommand() const { return toggleCommandOnly; }
    void setBindsToggleCommand(bool value);

Q_SIGNALS:
    // After setHotkey: the shortcut is another one now.
    void shortcutChanged();
    void desktopTriggerChanged();
    void bindsToggleCommandChanged();

private:
    bool handleEvent(const TapEvent& event);
    void startFnKeyMonitor();
    void removeFnKeyMonitors();
    void handleFnKeyEvent(uint64_t flags);
    std::optional<QString> keyCodeToString(uint16_t code) const;
    // The shortcut's key for a key event of our own window; nothing for any other key.
    std::optional<uint16_t> ownWindowKey(unsigned nativeKeycode, unsigned long keysym);
    void schedule(HotkeyDecision::Call call, bool announce);
    // The grab of the current shortcut failed: say so once, and keep trying.
    void shortcutTaken();
    void retryGrab();
    bool installTap();

    std::unique_ptr<KeyboardHooks> hooks;
    std::unique_ptr<AccessibilityTrust> trust;
    SettingsStore& settings;
    std::unique_ptr<DesktopNotifier> notifier;
    QTimer grabRetry;
    bool takenShortcutReported = false;
    QString desktopTriggerText;
    bool toggleCommandOnly = false;
    SystemLog hotkeyLogger{QStringLiteral("com.hushwriter.app"), QStringLiteral("HotkeyManager")};
};

bool hotkeyCallback(const TapEvent& event, void* userInfo);
