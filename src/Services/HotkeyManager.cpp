#include "Services/HotkeyManager.h"

#include "Platform/Console.h"
#include "Platform/SettingsStore.h"

// The X11 key grab is not wired yet: start() says so and installs nothing.

HotkeyManager& HotkeyManager::shared() {
    static HotkeyManager* instance = new HotkeyManager; // process-wide
    return *instance;
}

void HotkeyManager::loadSavedHotkey() {
    SettingsStore& store = SettingsStore::standard();
    const QVariant code = store.value(QStringLiteral("hotkeyKeyCode"));
    if (code.typeId() == QMetaType::LongLong && code.toLongLong() >= 0 && code.toLongLong() <= 65535) {
        keyCode = static_cast<quint16>(code.toLongLong());
    }
    const QVariant mask = store.value(QStringLiteral("hotkeyModifiers"));
    if (mask.typeId() == QMetaType::ULongLong) {
        modifiers = mask.toULongLong();
    }
}

void HotkeyManager::start() {
    Console::print(QStringLiteral("[HotkeyManager] The global shortcut is not available in this build"));
}

void HotkeyManager::stop() {}

void HotkeyManager::setHotkey(quint16 newKeyCode, quint64 newModifiers) {
    keyCode = newKeyCode;
    modifiers = newModifiers;
    SettingsStore::standard().setValue(QStringLiteral("hotkeyKeyCode"), qint64(newKeyCode));
    SettingsStore::standard().setValue(QStringLiteral("hotkeyModifiers"), quint64(newModifiers));
}

QString HotkeyManager::shortcutString() const {
    return QString();
}
