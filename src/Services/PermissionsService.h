#pragma once

#include "Platform/AccessibilityTrust.h"
#include "Platform/DesktopLauncher.h"
#include "Platform/MicrophoneAccess.h"

#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

// The two user grants the dictation needs: microphone access and accessibility (global shortcut, key posting).
// Main thread only.
class PermissionsService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted WRITE setMicrophoneGranted NOTIFY microphoneGrantedChanged)
    Q_PROPERTY(bool accessibilityGranted READ accessibilityGranted WRITE setAccessibilityGranted NOTIFY
                   accessibilityGrantedChanged)
public:
    enum class Grant { Microphone, Accessibility };
    struct Command {
        QString program;
        QStringList arguments;
    };
    // Shows what is missing for a grant and how to get it, where the desktop has no settings pane for it.
    using ExplanationPresenter = std::function<void(Grant grant, const QString& missing)>;

    static constexpr int kPollingIntervalMs = 1500;

    explicit PermissionsService(QObject* parent = nullptr);
    PermissionsService(std::unique_ptr<AccessibilityTrust> trust, std::unique_ptr<MicrophoneAccess> microphone,
                       std::unique_ptr<DesktopLauncher> launcher, QObject* parent = nullptr);
    ~PermissionsService() override;

    bool microphoneGranted() const { return microphoneGrantedValue; }
    void setMicrophoneGranted(bool value);
    bool accessibilityGranted() const { return accessibilityGrantedValue; }
    void setAccessibilityGranted(bool value);

    // Reads both grants at once (accessibility first), then polls them every 1.5 s; replaces an earlier timer.
    void startMonitoring();
    // Brings microphoneGranted up to date, asking the user where the platform has a prompt.
    QCoro::Task<void> checkMicrophonePermission();
    // The live accessibility trust test of this session. With the prompt, a missing grant also opens the
    // desktop's dialog for it (the portal's remote control of the keyboard), or our explanation window where there
    // is none.
    static bool isAccessibilityTrusted(bool prompt = false);
    // Replaces the session's trust test that isAccessibilityTrusted asks, for a test of an untrusted session on a
    // trusted desktop; null goes back to the desktop's own.
    static void setSessionTrust(std::unique_ptr<AccessibilityTrust> trust);
    void openMicrophoneSettings();
    void openAccessibilitySettings();

    // The desktop's sound settings: the first of pavucontrol, GNOME's and Plasma's sound panes that is installed.
    static std::optional<Command> soundSettingsCommand(const std::function<QString(const QString&)>& findExecutable);

    // Tests replace the window with a recorder.
    void setExplanationPresenter(ExplanationPresenter presenter) { explanationPresenter = std::move(presenter); }
    const QTimer* pollingTimer() const { return monitorTimer; }

Q_SIGNALS:
    void microphoneGrantedChanged(bool value);
    void accessibilityGrantedChanged(bool value);

private:
    void poll();

    bool microphoneGrantedValue = false;
    bool accessibilityGrantedValue = false;
    QTimer* monitorTimer = nullptr;
    std::unique_ptr<AccessibilityTrust> trust;
    std::unique_ptr<MicrophoneAccess> microphone;
    std::unique_ptr<DesktopLauncher> launcher;
    ExplanationPresenter explanationPresenter;
};
