#pragma once

#include "Models/AudioInputDevice.h"
#include "UI/Settings/SettingsPage.h"

#include <QColor>
#include <QList>

class AppState;
class AudioLevelBar;
class AudioLevelMonitor;
class QComboBox;
class QLabel;
class QPushButton;

// The Audio tab: the microphone recordings use, a live level meter on it, and muting the speakers while
// recording. The meter runs only while the tab is on screen, and not when a recording runs as it (re)starts.
class AudioSettingsView : public SettingsPage {
    Q_OBJECT
public:
    // The meter's colour: close to the accent amber, not the same.
    static QColor meterAmber() { return QColor::fromRgbF(0.933f, 0.69f, 0.125f, 1.0f); }

    AudioSettingsView(AppState& appState, QList<AudioInputDevice> devices, AudioLevelMonitor* monitor,
                      const QColor& amber, QWidget* parent = nullptr);
    ~AudioSettingsView() override;

    QList<AudioInputDevice> listedDevices() const { return devices; }
    AudioLevelMonitor& levelMonitor() const { return *monitor; }
    // Starts, restarts or stops the meter by the dictation state and the stored microphone.
    void refreshMonitor();
    // Whether the microphone symbol shows the level as live: above 0.03.
    static bool isLevelLive(double level) { return level > 0.03; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void fillPicker();
    void showSelection();
    void showLevel(double level);

    AppState& appState;
    QList<AudioInputDevice> devices;
    AudioLevelMonitor* monitor;
    QColor amber;
    QString shownMicrophone;
    QComboBox* picker;
    QLabel* micSymbol;
    AudioLevelBar* bar;
};
