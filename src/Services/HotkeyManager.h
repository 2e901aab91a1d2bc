#pragma once

#include <QString>

#include <functional>

// The global recording shortcut. Process-wide; main thread.
class HotkeyManager {
public:
    static HotkeyManager& shared();

    // Reads "hotkeyKeyCode" and "hotkeyModifiers"; a missing or wrongly typed value leaves the field unchanged.
    void loadSavedHotkey();
    // Installs the shortcut grab; does nothing when it is already installed.
    void start();
    void stop();
    void setHotkey(quint16 keyCode, quint64 modifiers);
    QString shortcutString() const;

    std::function<void()> onKeyDown;
    std::function<void()> onKeyUp;

    quint16 keyCode = 49;
    quint64 modifiers = 0x60000;
    bool isKeyDown = false;

private:
    HotkeyManager() = default;
};
