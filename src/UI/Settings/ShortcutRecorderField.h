#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class KeyboardHooks;
class QKeyEvent;

// The field that waits for a new shortcut. While it monitors, every key press of the application's windows
// comes here and goes no further: Escape cancels, an accepted chord is reported, anything else beeps.
class ShortcutRecorderField : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRecorderField(std::shared_ptr<KeyboardHooks> hooks, QWidget* parent = nullptr);
    ~ShortcutRecorderField() override;

    std::function<void(uint16_t keyCode, uint64_t modifiers)> onShortcutRecorded;
    std::function<void()> onCancel;

    void startMonitoring();
    void stopMonitoring();
    bool isMonitoring() const { return monitoring; }

    QSize sizeHint() const override { return QSize(180, 32); }

    enum class Answer { ignore, cancel, accept, refuse };
    // What one key press does: modifier keys alone wait for the key, Escape cancels, a key with control,
    // option, shift or command (or Fn, Globe, a function key alone) is taken, the rest is refused.
    static Answer answer(std::optional<uint16_t> keyCode, uint64_t modifiers, bool isModifierKey);
    // Control, option, shift and command of a key event; caps lock and the rest are dropped.
    static uint64_t modifierMask(Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void handleKeyPress(QKeyEvent* event);

    std::shared_ptr<KeyboardHooks> hooks;
    bool monitoring = false;
};
