#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class KeyboardHooks;
class QHBoxLayout;
class ShortcutRecorderField;

// The shortcut as key caps, or, while recording, the field that waits for the new one.
class ShortcutRecorderView : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutRecorderView(std::shared_ptr<KeyboardHooks> hooks, QWidget* parent = nullptr);

    void setShortcut(const QString& shortcut);
    QString shortcut() const { return currentShortcut; }
    void setRecording(bool recording);
    bool isRecording() const { return recording; }
    ShortcutRecorderField* field() const;

    std::function<void(uint16_t keyCode, uint64_t modifiers)> onShortcutRecorded;
    std::function<void()> onCancel;

    // The parts to draw: each leading ⌃ ⌥ ⇧ ⌘ (once, in this order) followed by "+", then the rest.
    static QStringList parseShortcut(const QString& shortcut);

private:
    void rebuild();

    std::shared_ptr<KeyboardHooks> hooks;
    QString currentShortcut;
    bool recording = false;
    QHBoxLayout* row;
    QPointer<ShortcutRecorderField> recorderField;
};
