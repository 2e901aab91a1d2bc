#include "Services/HotkeyManager.h"

#include "Platform/Console.h"
#include "Platform/DisplaySession.h"
#include "Platform/SettingsStore.h"
#include "Services/L10n.h"

#include <QTimer>

#include <limits>

namespace {

constexpr uint64_t kShift = 0x20000;
constexpr uint64_t kControl = 0x40000;
constexpr uint64_t kOption = 0x80000;
constexpr uint64_t kCommand = 0x100000;
constexpr uint64_t kFn = 0x800000;
constexpr uint64_t kMatchedModifiers = kShift | kControl | kOption | kCommand;

const QString kKeyCodeKey = QStringLiteral("hotkeyKeyCode");
const QString kModifiersKey = QStringLiteral("hotkeyModifiers");

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A stored integer of either signedness; nothing for other types (Booleans, doubles, strings, ...).
std::optional<qint64> storedSigned(const QVariant& value) {
    if (value.typeId() == QMetaType::LongLong) {
        return value.toLongLong();
    }
    if (value.typeId() == QMetaType::ULongLong && value.toULongLong() <= quint64(std::numeric_limits<qint64>::max())) {
        return qint64(value.toULongLong());
    }
    return std::nullopt;
}

std::optional<quint64> storedUnsigned(const QVariant& value) {
    if (value.typeId() == QMetaType::ULongLong) {
        return value.toULongLong();
    }
    if (value.typeId() == QMetaType::LongLong && value.toLongLong() >= 0) {
        return quint64(value.toLongLong());
    }
    return std::nullopt;
}

} // namespace

HotkeyManager& HotkeyManager::shared() {
    static HotkeyManager* instance =
        new HotkeyManager(KeyboardHooks::createDefault(), AccessibilityTrust::createDefault(),
                          SettingsStore::standard(), DesktopNotifier::createDefault());
    return *instance;
}

HotkeyManager::HotkeyManager(std::unique_ptr<KeyboardHooks> hooks, std::unique_ptr<AccessibilityTrust> trust,
                             SettingsStore& settings, std::unique_ptr<DesktopNotifier> notifier, QObject* parent)
    : QObject(parent), hooks(std::move(hooks)), trust(std::move(trust)), settings(settings),
      notifier(std::move(notifier)) {
    grabRetry.setInterval(grabRetryInterval);
    connect(&grabRetry, &QTimer::timeout, this, &HotkeyManager::retryGrab);
}

HotkeyManager::~HotkeyManager() {
    // The tap and the monitor come from the hooks, which are declared after them and would go first.
    fnKeyMonitor.reset();
    eventTap.reset();
}

void HotkeyManager::loadSavedHotkey() {
    if (const auto code = storedSigned(settings.value(kKeyCodeKey)); code && *code >= 0 && *code <= 65535) {
        keyCode = uint16_t(*code);
    }
    if (const auto mask = storedUnsigned(settings.value(kModifiersKey))) {
        modifiers = *mask;
    }
}

void HotkeyManager::start() {
    if (eventTap) {
        return;
    }
    if (!trust->isProcessTrusted()) {
        Console::print(QStringLiteral("[HotkeyManager] Accessibility permission not granted"));
        return;
    }
    if (installTap()) {
        return;
    }
    // X11 has one level of key grabs, so there is no second kind of tap to fall back to.
    Console::print(QStringLiteral("[HotkeyManager] Failed to create HID event tap, falling back to session tap"));
    Console::print(QStringLiteral("[HotkeyManager] Failed to create event tap"));
    // Access was granted, so the combination is another client's.
    shortcutTaken();
}

bool HotkeyManager::installTap() {
    eventTap =
        hooks->createTap(keyCode, modifiers, [this](const TapEvent& event) { return hotkeyCallback(event, this); });
    if (!eventTap) {
        return false;
    }
    eventTap->setEnabled(true);
    grabRetry.stop();
    // A Wayland compositor hands an X11 grab only the keys typed into X11 windows.
    Console::print(DisplaySession::isWaylandSession()
                       ? QStringLiteral("[HotkeyManager] Started monitoring the keys of X11 windows (elsewhere on this "
                                        "Wayland desktop its own shortcut or a key bound to quillmic --toggle starts "
                                        "a recording)")
                       : QStringLiteral("[HotkeyManager] Started monitoring with HID event tap (can override system "
                                        "shortcuts)"));
    startFnKeyMonitor();
    return true;
}

void HotkeyManager::shortcutTaken() {
    hotkeyLogger.error(QStringLiteral("Another application holds the shortcut %1"), {priv(shortcutString())});
    if (!takenShortcutReported && notifier) {
        notifier->notify(QStringLiteral("Quillmic"),
                         L10n::format(::tr(QStringLiteral("settings.shortcuts.inUse")), {shortcutString()}));
    }
    takenShortcutReported = true;
    grabRetry.start();
}

void HotkeyManager::retryGrab() {
    const bool grabbed = eventTap ? eventTap->setShortcut(keyCode, modifiers) : installTap();
    if (grabbed) {
        grabRetry.stop();
        Console::print(QStringLiteral("[HotkeyManager] The shortcut is free again: ") + shortcutString());
    }
}

void HotkeyManager::stop() {
    grabRetry.stop();
    if (eventTap) {
        eventTap->setEnabled(false);
    }
    removeFnKeyMonitors();
    eventTap.reset();
    Console::print(QStringLiteral("[HotkeyManager] Stopped monitoring"));
}

void HotkeyManager::setHotkey(uint16_t newKeyCode, uint64_t newModifiers) {
    const uint16_t oldKeyCode = keyCode;
    keyCode = newKeyCode;
    modifiers = newModifiers;
    settings.setValue(kKeyCodeKey, QVariant::fromValue(qint64(newKeyCode)));
    settings.setValue(kModifiersKey, QVariant::fromValue(quint64(newModifiers)));

    if (isGlobeKey(newKeyCode) != isGlobeKey(oldKeyCode)) {
        removeFnKeyMonitors();
        fnKeyWasPressed = false;
        if (isGlobeKey(newKeyCode)) {
            startFnKeyMonitor();
        }
    }
    // A new shortcut is a new question: the old one's retries end, and a refusal of this one is reported again.
    const bool wasRetrying = grabRetry.isActive();
    grabRetry.stop();
    takenShortcutReported = false;
    // The tap stays installed; only the combination it catches moves, so the owner sees no restart.
    if (eventTap && !eventTap->setShortcut(newKeyCode, newModifiers)) {
        shortcutTaken();
    } else if (!eventTap && wasRetrying && !installTap()) {
        shortcutTaken();
    }
    hotkeyLogger.info(QStringLiteral("Hotkey updated to: %1"), {priv(shortcutString())});
    Q_EMIT shortcutChanged();
}

void HotkeyManager::setBindsToggleCommand(bool value) {
    if (value != toggleCommandOnly) {
        toggleCommandOnly = value;
        Q_EMIT bindsToggleCommandChanged();
    }
}

void HotkeyManager::setDesktopTrigger(const QString& text) {
    if (text != desktopTriggerText) {
        desktopTriggerText = text;
        Q_EMIT desktopTriggerChanged();
    }
}

QString HotkeyManager::shortcutString() const {
    QString text;
    if (modifiers & kFn) {
        text += QStringLiteral("🌐");
    }
    if (modifiers & kControl) {
        text += QStringLiteral("⌃");
    }
    if (modifiers & kOption) {
        text += QStringLiteral("⌥");
    }
    if (modifiers & kShift) {
        text += QStringLiteral("⇧");
    }
    if (modifiers & kCommand) {
        text += QStringLiteral("⌘");
    }
    switch (keyCode) {
    case 36:
        return text + QStringLiteral("Return");
    case 48:
        return text + QStringLiteral("Tab");
    case 49:
        return text + QStringLiteral("Space");
    case 53:
        return text + QStringLiteral("Esc");
    case 63:
    case 179:
        return text + QStringLiteral("🌐");
    case 122:
        return text + QStringLiteral("F1");
    case 120:
        return text + QStringLiteral("F2");
    case 99:
        return text + QStringLiteral("F3");
    case 118:
        return text + QStringLiteral("F4");
    case 96:
        return text + QStringLiteral("F5");
    case 97:
        return text + QStringLiteral("F6");
    case 98:
        return text + QStringLiteral("F7");
    case 100:
        return text + QStringLiteral("F8");
    case 101:
        return text + QStringLiteral("F9");
    case 109:
        return text + QStringLiteral("F10");
    case 103:
        return text + QStringLiteral("F11");
    case 111:
        return text + QStringLiteral("F12");
    default:
        break;
    }
    if (const auto name = keyCodeToString(keyCode)) {
        return text + name->toUpper();
    }
    return text + QStringLiteral("Key") + QString::number(keyCode);
}

bool HotkeyManager::checkModifiers(uint64_t eventFlags, uint64_t modifiers) {
    if ((modifiers & ~kFn) == 0) {
        return true;
    }
    return (eventFlags & kMatchedModifiers) == (modifiers & kMatchedModifiers);
}

HotkeyDecision HotkeyManager::decideEvent(const TapEvent& event, uint16_t keyCode, uint64_t modifiers, bool isKeyDown) {
    using Call = HotkeyDecision::Call;
    const bool match = checkModifiers(event.flags, modifiers);
    HotkeyDecision d;
    d.isKeyDown = isKeyDown;
    switch (event.type) {
    case TapEvent::Type::KeyDown:
        if (event.keyCode != keyCode || !match) {
            return d;
        }
        d.swallow = true;
        if (!isKeyDown) {
            d = {true, true, Call::KeyDown, true, QStringLiteral("Hotkey DOWN detected!")};
        }
        return d;
    case TapEvent::Type::KeyUp:
        if (event.keyCode == keyCode && isKeyDown) {
            d = {true, false, Call::KeyUp, true, QStringLiteral("Hotkey UP detected!")};
        }
        return d;
    case TapEvent::Type::FlagsChanged: {
        if (!isGlobeKey(keyCode)) {
            if (isKeyDown && !match) {
                d = {false, false, Call::KeyUp, false, {}};
            }
            return d;
        }
        const bool fnSet = event.flags & kFn;
        if (fnSet && !isKeyDown) {
            d = {true, true, Call::KeyDown, false, QStringLiteral("Globe/Fn key DOWN detected via flagsChanged!")};
        } else if (fnSet && !match) {
            d = {false, false, Call::KeyUp, false, {}};
        } else if (!fnSet && isKeyDown) {
            d = {true, false, Call::KeyUp, false, QStringLiteral("Globe/Fn key UP detected via flagsChanged!")};
        }
        return d;
    }
    default:
        return d;
    }
}

FnKeyDecision HotkeyManager::decideFnKeyEvent(uint64_t flags, bool fnKeyWasPressed, bool isKeyDown) {
    FnKeyDecision d{fnKeyWasPressed, isKeyDown, HotkeyDecision::Call::None, {}};
    if (flags & kFn) {
        if ((flags & kMatchedModifiers) || fnKeyWasPressed) {
            return d;
        }
        d.fnKeyWasPressed = true;
        if (!isKeyDown) {
            d.isKeyDown = true;
            d.call = HotkeyDecision::Call::KeyDown;
            d.consoleLine = QStringLiteral("[HotkeyManager] Globe/Fn key DOWN - starting recording");
        }
        return d;
    }
    if (!fnKeyWasPressed) {
        return d;
    }
    d.fnKeyWasPressed = false;
    if (isKeyDown) {
        d.isKeyDown = false;
        d.call = HotkeyDecision::Call::KeyUp;
        d.consoleLine = QStringLiteral("[HotkeyManager] Globe/Fn key UP - stopping recording");
    }
    return d;
}

bool hotkeyCallback(const TapEvent& event, void* userInfo) {
    if (uint32_t(event.type) >= 0xFFFFFFFE) {
        // The tap that reported it belongs to this manager; in the app that is the shared one.
        HotkeyManager& manager = userInfo ? *static_cast<HotkeyManager*>(userInfo) : HotkeyManager::shared();
        if (manager.eventTap) {
            manager.eventTap->setEnabled(true);
        }
        return false;
    }
    if (!userInfo) {
        return false;
    }
    return static_cast<HotkeyManager*>(userInfo)->handleEvent(event);
}

bool HotkeyManager::handleEvent(const TapEvent& event) {
    if (isGlobeKey(event.keyCode) || (event.flags & kFn)) {
        Console::nsLog(QStringLiteral("[HotkeyManager] Fn/Globe key detected - keyCode: %1, flags: %2")
                           .arg(event.keyCode)
                           .arg(event.flags));
    }
    if (event.type == TapEvent::Type::FlagsChanged) {
        const QString line = QStringLiteral("[HotkeyManager] Flags changed: rawValue=%1, keyCode=%2, hasFn=%3")
                                 .arg(event.flags)
                                 .arg(event.keyCode)
                                 .arg(boolText(event.flags & kFn));
        Console::print(line);
        Console::nsLog(line);
        hotkeyLogger.debug(QStringLiteral("Flags changed: %1, keyCode: %2"),
                           {pub(QString::number(event.flags)), pub(QString::number(event.keyCode))});
    }
    const HotkeyDecision d = decideEvent(event, keyCode, modifiers, isKeyDown);
    if (!d.infoLog.isEmpty()) {
        hotkeyLogger.info(d.infoLog);
    }
    isKeyDown = d.isKeyDown;
    schedule(d.call, d.announceCall);
    return d.swallow;
}

std::optional<uint16_t> HotkeyManager::ownWindowKey(unsigned nativeKeycode, unsigned long keysym) {
    // Only while the shortcut is in force: a stopped or not yet started manager leaves the keys to the window.
    if (!eventTap || !hooks || isGlobeKey(keyCode)) {
        return std::nullopt;
    }
    const std::optional<uint16_t> key = hooks->virtualKeyForNativeKey(nativeKeycode, keysym);
    return key == keyCode ? key : std::nullopt;
}

bool HotkeyManager::isShortcutKey(unsigned nativeKeycode, unsigned long keysym, uint64_t flags) {
    return ownWindowKey(nativeKeycode, keysym) && checkModifiers(flags, modifiers);
}

bool HotkeyManager::handleOwnWindowKey(bool press, bool autoRepeat, unsigned nativeKeycode, unsigned long keysym,
                                       uint64_t flags) {
    const std::optional<uint16_t> key = ownWindowKey(nativeKeycode, keysym);
    if (!key) {
        return false;
    }
    if (autoRepeat) {
        // Held down: the tap's grab sees one press, and so does this.
        return isKeyDown || (press && checkModifiers(flags, modifiers));
    }
    return handleEvent({press ? TapEvent::Type::KeyDown : TapEvent::Type::KeyUp, *key, flags});
}

void HotkeyManager::schedule(HotkeyDecision::Call call, bool announce) {
    if (call == HotkeyDecision::Call::None) {
        return;
    }
    // Queued with the manager as context: a manager gone before the queue runs calls nothing.
    QTimer::singleShot(0, this, [this, call, announce] {
        const bool down = call == HotkeyDecision::Call::KeyDown;
        if (announce) {
            hotkeyLogger.info(down ? QStringLiteral("Calling onKeyDown callback")
                                   : QStringLiteral("Calling onKeyUp callback"));
        }
        const auto& callback = down ? onKeyDown : onKeyUp;
        if (callback) {
            callback();
        }
    });
}

void HotkeyManager::startFnKeyMonitor() {
    if (!isGlobeKey(keyCode)) {
        return;
    }
    removeFnKeyMonitors();
    // Raw session-wide key events include those of the app's own windows, so one monitor does the work of a
    // global and a local one.
    fnKeyMonitor = hooks->addFlagsMonitor([this](uint64_t flags) { handleFnKeyEvent(flags); });
    Console::print(QStringLiteral("[HotkeyManager] Started NSEvent monitors for Globe/Fn key"));
}

void HotkeyManager::removeFnKeyMonitors() {
    fnKeyMonitor.reset();
}

void HotkeyManager::handleFnKeyEvent(uint64_t flags) {
    const FnKeyDecision d = decideFnKeyEvent(flags, fnKeyWasPressed, isKeyDown);
    fnKeyWasPressed = d.fnKeyWasPressed;
    isKeyDown = d.isKeyDown;
    if (!d.consoleLine.isEmpty()) {
        Console::print(d.consoleLine);
    }
    schedule(d.call, false);
}

std::optional<QString> HotkeyManager::keyCodeToString(uint16_t code) const {
    return hooks->keyName(code);
}
