#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class FloatingWidgetController;
class HotkeyManager;
class PortalGlobalShortcut;
class PopoverWindow;
class ScreenInfo;
class StatusItem;
class WindowActivation;
class WindowShape;

// Runs the start-up sequence, owns the status item with its dot and the popover, makes every window, and wires
// the recording shortcut to the coordinator. Main thread.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The real tray and screens.
    AppDelegate();
    // Tests pass their own tray item or screens.
    AppDelegate(std::unique_ptr<StatusItem> statusItem, std::unique_ptr<ScreenInfo> screens);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    void showSettings();
    void showOnboarding();

    // Writes the message to standard output and appends it to the log file.
    static void log(const QString& message);

    // The settings window's content size for a visible frame (1280 × 800 when there is no screen).
    static QSize settingsWindowSize(const std::optional<QSize>& visibleFrame);
    // The 22 × 18 status image: the application icon in a rounded 16-point square at the left, vertically
    // centred, and the dot, 6 points across, at the bottom-right corner.
    static QImage createStatusIcon(const QColor& dotColor, qreal devicePixelRatio = 2);
    // Where the popover's top-left goes: centred under the tray icon and kept on its screen; above the icon
    // when the tray is at the bottom; under the pointer when the icon's place is unknown.
    static QPoint popoverOrigin(const std::optional<QRect>& iconGeometry, const QSize& popoverSize, const QRect& screen,
                                const QPoint& cursor);

    static inline const QSize popoverSize{320, 420};
    static inline const QSize onboardingSize{560, 620};
    static inline const QSize settingsMinimumSize{640, 480};

    // Each step of the launch sequence reports its name here, in order (tests observe the order).
    static void setLaunchStepObserver(std::function<void(const QString& step)> observer);

    StatusItem* statusBarItem() const { return statusItem.get(); }
    QWidget* popover() const;
    QWidget* settingsWindow() const { return settingsWindowPtr; }
    QWidget* onboardingWindow() const { return onboardingWindowPtr; }
    FloatingWidgetController* floatingWidgetController() const;
    // The image the status item shows now.
    const QImage& statusImage() const { return currentStatusImage; }

Q_SIGNALS:
    // After the settings window was shown: whether the desktop brought it forward with the focus, or kept it back.
    void settingsWindowActivated(bool broughtForward);

public Q_SLOTS:
    void handleShowSettings();
    void handleShowOnboarding();
    void togglePopover();

private:
    void setupMenuBar();
    void setupStateObserver();
    void updateStatusIcon();
    void setupGlobalShortcut();
    void startPortalShortcut();
    QCoro::Task<void> initializeServices();
    void activate(QWidget* window);
    // activate, asked as a request the user just made, then watched: the answer is settingsWindowActivated.
    void bringForward(QWidget* window);
    QRect centredFrame(const QSize& size) const;

    std::unique_ptr<StatusItem> statusItem;
    std::unique_ptr<ScreenInfo> screens;
    QPointer<PopoverWindow> popoverWindow;
    // Whether a compositing manager runs, for the popover's shadow.
    std::unique_ptr<WindowShape> compositing;
    std::unique_ptr<WindowActivation> windowActivation;
    PortalGlobalShortcut* portalShortcut = nullptr;
    QPointer<FloatingWidgetController> floatingWidgetControllerPtr;
    HotkeyManager& hotkeyManager;
    QPointer<QWidget> settingsWindowPtr;
    QPointer<QWidget> onboardingWindowPtr;
    QImage currentStatusImage;
    // The last values the two grant observers acted on: the timer assigns both grants on every tick.
    std::optional<bool> lastAccessibilityGranted;
    std::optional<bool> lastMicrophoneGranted;
    qint64 popoverClosedAtMs = 0;
};
