#pragma once

#include "UI/Settings/SettingsPage.h"

#include <QList>

#include <memory>

class AppState;
class HotkeyManager;
class KeyboardHooks;
class PresetShortcutButton;
class QLabel;
class QPushButton;
class ShortcutRecorderView;

// The Shortcuts tab: the recording shortcut as key caps with its recorder, four presets, how to use the
// Globe/Fn key, and how a dictation goes. Every change goes straight to the hotkey manager.
class ShortcutSettingsView : public SettingsPage {
    Q_OBJECT
public:
    ShortcutSettingsView(AppState& appState, HotkeyManager& hotkeyManager, QWidget* parent = nullptr);

    struct Preset {
        QString label;
        uint16_t keyCode;
        uint64_t modifiers;
        bool isRecommended;
    };
    static QList<Preset> presets();
    // The command a desktop without global shortcuts binds to a key: plain "quillmic --toggle" when PATH finds
    // this binary, else its full path.
    static QString toggleCommand(const QString& runningBinary, const QString& onPath);

    bool isRecording() const { return recording; }
    void setRecording(bool recording);
    QString currentShortcut() const;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void showShortcut();
    void showDesktopTrigger();

    HotkeyManager& hotkey;
    bool recording = false;
    ShortcutRecorderView* recorder;
    QPushButton* changeButton;
    QLabel* desktopTriggerNote = nullptr;
    QList<PresetShortcutButton*> presetButtons;
};
