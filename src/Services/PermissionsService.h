#pragma once

#include <QObject>

#include <QCoroTask>

#include <memory>

class QTimer;

// The two user grants the dictation needs: microphone access and accessibility (global shortcut, key posting).
// Main thread only.
class PermissionsService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted WRITE setMicrophoneGranted NOTIFY microphoneGrantedChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted WRITE setAccessibilityGranted NOTIFY
                   accessibilityGrantedChanged)
public:
    explicit PermissionsService(QObject* parent = nullptr);
    ~PermissionsService() override;

    bool microphoneGranted() const { return microphoneGrantedValue; }
    void setMicrophoneGranted(bool value);
    bool accessibilityGranted() const { return accessibilityGrantedValue; }
    void setAccessibilityGranted(bool value);

    // Reads both grants at once (accessibility first), then polls them every 1.5 s; replaces an earlier timer.
    void startMonitoring();
    // Brings microphoneGranted up to date.
    QCoro::Task<void> checkMicrophonePermission();
    // The live accessibility trust test, without prompt.
    static bool isAccessibilityTrusted();
    void openMicrophoneSettings();
    void openAccessibilitySettings();

Q_SIGNALS:
    void microphoneGrantedChanged(bool value);
    void accessibilityGrantedChanged(bool value);

private:
    void poll();

    bool microphoneGrantedValue = false;
    bool accessibilityGrantedValue = false;
    QTimer* monitorTimer = nullptr;
};
