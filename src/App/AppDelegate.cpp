#include "App/AppDelegate.h"

#include "App/AppState.h"
#include "App/LogFile.h"
#include "Coordinators/FloatingWidgetController.h"
#include "Coordinators/TranscriptionCoordinator.h"
#include "Platform/Console.h"
#include "Platform/DesktopNotifier.h"
#include "Platform/DisplaySession.h"
#include "Platform/NotificationCenter.h"
#include "Platform/ScreenInfo.h"
#include "Platform/StatusItem.h"
#include "Platform/WindowActivation.h"
#include "Platform/WindowShape.h"
#include "Platform/portal/PortalGlobalShortcut.h"
#include "Services/AudioMuteService.h"
#include "Services/HotkeyManager.h"
#include "Services/L10n.h"
#include "Services/PermissionsService.h"
#include "Services/TextInjectionService.h"
#include "Services/TranscriptionService.h"
#include "Services/UpdaterService.h"
#include "UI/Controls/AppIcon.h"
#include "UI/Controls/StatusColor.h"
#include "UI/MenuBarView.h"
#include "UI/OnboardingView.h"
#include "UI/PopoverWindow.h"
#include "UI/Settings/ShortcutRecorderField.h"
#include "UI/SettingsView.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <chrono>

#include <QCoroTimer>

namespace {

// How long a window may take to get the focus the desktop grants; a compositor answers in milliseconds.
constexpr qint64 activationWaitMs = 1000;

QMutex& stepObserverMutex() {
    static QMutex mutex;
    return mutex;
}

std::function<void(const QString&)>& stepObserver() {
    static std::function<void(const QString&)> observer;
    return observer;
}

void launchStep(const QString& step) {
    std::function<void(const QString&)> observer;
    {
        QMutexLocker lock(&stepObserverMutex());
        observer = stepObserver();
    }
    if (observer) {
        observer(step);
    }
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A window that hosts one root view, filling it.
QWidget* hostWindow(QWidget* root, Qt::WindowFlags flags) {
    auto* window = new QWidget(nullptr, flags);
    window->setPalette(Theme::tinted(window->palette()));
    window->setWindowIcon(AppIcon::quillmicAppIcon());
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    // Closing only hides it: the window is replaced, not reused, at the next request.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    return window;
}

// The popover reports when it closed, so the click on the tray icon that closed it does not reopen it.
class PopoverCloseWatcher : public QObject {
public:
    PopoverCloseWatcher(QObject* parent, qint64* closedAt) : QObject(parent), closedAt(closedAt) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) {
            *closedAt = QDateTime::currentMSecsSinceEpoch();
        }
        return false;
    }

private:
    qint64* closedAt;
};

// The shortcut pressed while the popover is open: the popover holds the keyboard, so the tap never hears it and
// its keys would toggle the focused control. Its events go to the hotkey manager instead, as the tap's would.
class PopoverShortcutWatcher : public QObject {
public:
    PopoverShortcutWatcher(QWidget* popover, HotkeyManager& hotkeys)
        : QObject(popover), popover(popover), hotkeys(hotkeys) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride) {
            return false;
        }
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != popover) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        const uint64_t flags = ShortcutRecorderField::modifierMask(key->modifiers());
        if (type == QEvent::ShortcutOverride) {
            // Claimed, so no control's own shortcut takes the press; the press itself arrives next.
            const bool ours = hotkeys.isShortcutKey(key->nativeScanCode(), key->nativeVirtualKey(), flags);
            if (ours) {
                event->accept();
            }
            return ours;
        }
        return hotkeys.handleOwnWindowKey(type == QEvent::KeyPress, key->isAutoRepeat(), key->nativeScanCode(),
                                          key->nativeVirtualKey(), flags);
    }

private:
    QWidget* popover;
    HotkeyManager& hotkeys;
};

// Before text goes out: an open popover holds the keyboard and would take the text into its own controls, so it
// is closed and the insertion waits for the keyboard to be the user's application's again.
QCoro::Task<void> closePopoverForInsertion(QPointer<QWidget> popover) {
    if (!popover || !popover->isVisible()) {
        co_return;
    }
    Console::print(QStringLiteral("[AppDelegate] Closing the popover before inserting text"));
    popover->close();
    co_await QCoro::sleepFor(std::chrono::milliseconds(150));
}

} // namespace

AppDelegate::AppDelegate() : AppDelegate(StatusItem::createDefault(), ScreenInfo::createDefault()) {}

AppDelegate::AppDelegate(std::unique_ptr<StatusItem> item, std::unique_ptr<ScreenInfo> screenInfo)
    : statusItem(std::move(item)), screens(std::move(screenInfo)), hotkeyManager(HotkeyManager::shared()) {}

AppDelegate::~AppDelegate() {
    delete popoverWindow.data();
    delete settingsWindowPtr.data();
    delete onboardingWindowPtr.data();
}

QWidget* AppDelegate::popover() const {
    return popoverWindow;
}

FloatingWidgetController* AppDelegate::floatingWidgetController() const {
    return floatingWidgetControllerPtr;
}

void AppDelegate::setLaunchStepObserver(std::function<void(const QString& step)> observer) {
    QMutexLocker lock(&stepObserverMutex());
    stepObserver() = std::move(observer);
}

void AppDelegate::applicationDidFinishLaunching() {
    // 1. An accessory application: no main window, and closing the last window does not quit.
    launchStep(QStringLiteral("activationPolicy"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        Theme::applyApplicationStyle(*app);
    }
    // 2.
    launchStep(QStringLiteral("setupMenuBar"));
    setupMenuBar();
    // 3.
    launchStep(QStringLiteral("setupGlobalShortcut"));
    setupGlobalShortcut();
    // 4.
    launchStep(QStringLiteral("setupStateObserver"));
    setupStateObserver();
    // A settings file that could not be read was kept aside at the first use of the state: say where, once.
    AppState::shared().announceSetAsideSettings(*DesktopNotifier::createDefault());
    // 5.
    launchStep(QStringLiteral("floatingWidget"));
    floatingWidgetControllerPtr = new FloatingWidgetController(&AppState::shared(), this);
    floatingWidgetControllerPtr->applyVisibility();
    // 6.
    launchStep(QStringLiteral("startMonitoring"));
    AppState::shared().permissionsService()->startMonitoring();
    // 7.
    if (!AppState::shared().onboardingCompleted()) {
        launchStep(QStringLiteral("showOnboarding"));
        showOnboarding();
    }
    // 8. Queued behind the observers' first deliveries.
    launchStep(QStringLiteral("initializeServices"));
    QTimer::singleShot(0, this, [this] { initializeServices(); });
    // 9.
    launchStep(QStringLiteral("launched"));
    Console::print(QStringLiteral("[AppDelegate] App launched"));
}

void AppDelegate::setupMenuBar() {
    currentStatusImage = createStatusIcon(QColor(Qt::yellow));
    statusItem->setImage(currentStatusImage);
    connect(statusItem.get(), &StatusItem::activated, this, &AppDelegate::togglePopover);
    statusItem->show();

    // The first use of AppState::shared() builds the whole service graph.
    auto* content = new MenuBarView(AppState::shared(), &UpdaterService::shared());
    popoverWindow = new PopoverWindow(content);
    popoverWindow->setPalette(Theme::tinted(popoverWindow->palette()));
    popoverWindow->setWindowIcon(AppIcon::quillmicAppIcon());
    popoverWindow->resize(popoverSize);
    compositing = WindowShape::createDefault();
    popoverWindow->installEventFilter(new PopoverCloseWatcher(popoverWindow, &popoverClosedAtMs));
    // Key events go to the popover's focused control, so the watcher sits on the application.
    qApp->installEventFilter(new PopoverShortcutWatcher(popoverWindow, hotkeyManager));
    AppState::shared().textInjectionService()->beforeInsertion = [popover = QPointer<QWidget>(popoverWindow)] {
        return closePopoverForInsertion(popover);
    };

    Console::print(QStringLiteral("[AppDelegate] Menu bar setup complete"));

    NotificationCenter& center = NotificationCenter::defaultCenter();
    connect(&center, &NotificationCenter::posted, this, [this](const QString& name) {
        if (name == u"ShowSettings") {
            handleShowSettings();
        } else if (name == u"ShowOnboarding") {
            handleShowOnboarding();
        }
    });
}

void AppDelegate::handleShowSettings() {
    showSettings();
}

void AppDelegate::handleShowOnboarding() {
    showOnboarding();
}

void AppDelegate::setupStateObserver() {
    AppState& state = AppState::shared();
    PermissionsService* permissions = state.permissionsService();

    // Each observer gets the current value once, queued like every later delivery, then every assignment.
    connect(&state, &AppState::transcriptionStateChanged, this, &AppDelegate::updateStatusIcon, Qt::QueuedConnection);
    QTimer::singleShot(0, this, &AppDelegate::updateStatusIcon);

    connect(&state, &AppState::isModelLoadedChanged, this, &AppDelegate::updateStatusIcon, Qt::QueuedConnection);
    QTimer::singleShot(0, this, &AppDelegate::updateStatusIcon);

    const auto onAccessibility = [this](bool granted) {
        if (lastAccessibilityGranted == granted) {
            return;
        }
        lastAccessibilityGranted = granted;
        if (granted) {
            hotkeyManager.start();
        }
    };
    connect(permissions, &PermissionsService::accessibilityGrantedChanged, this, onAccessibility, Qt::QueuedConnection);
    QTimer::singleShot(0, this,
                       [onAccessibility, granted = permissions->accessibilityGranted()] { onAccessibility(granted); });

    const auto onMicrophone = [this](bool granted) {
        if (lastMicrophoneGranted == granted) {
            return;
        }
        lastMicrophoneGranted = granted;
        if (granted) {
            AppState::shared().startModelLoad();
        }
    };
    connect(permissions, &PermissionsService::microphoneGrantedChanged, this, onMicrophone, Qt::QueuedConnection);
    QTimer::singleShot(0, this, [onMicrophone, granted = permissions->microphoneGranted()] { onMicrophone(granted); });
}

void AppDelegate::updateStatusIcon() {
    const AppState& state = AppState::shared();
    currentStatusImage = createStatusIcon(statusColor(state.transcriptionState(), state.isModelLoaded()));
    statusItem->setImage(currentStatusImage);
}

QImage AppDelegate::createStatusIcon(const QColor& dotColor, qreal devicePixelRatio) {
    const qreal w = 22;
    const qreal h = 18;
    QImage image(QSize(qRound(w * devicePixelRatio), qRound(h * devicePixelRatio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    const QRectF iconRect(0, (h - 16) / 2, 16, 16);
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(iconRect, 16 * 0.2237, 16 * 0.2237);
    painter.setClipPath(clip);
    const QIcon icon = AppIcon::quillmicAppIcon();
    if (!icon.isNull()) {
        icon.paint(&painter, iconRect.toRect());
    }
    painter.restore();

    // In y-up terms the dot sits at y 0, the bottom edge.
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor);
    painter.drawEllipse(QRectF(w - 6, h - 6, 6, 6));
    painter.end();
    return image;
}

QPoint AppDelegate::popoverOrigin(const std::optional<QRect>& iconGeometry, const QSize& size, const QRect& screen,
                                  const QPoint& cursor) {
    QPoint origin;
    if (iconGeometry) {
        const QRect icon = *iconGeometry;
        const bool trayAtBottom = icon.center().y() > screen.center().y();
        origin = QPoint(icon.x() + icon.width() / 2 - size.width() / 2,
                        trayAtBottom ? icon.top() - size.height() : icon.bottom() + 1);
    } else {
        origin = QPoint(cursor.x() - size.width() / 2, cursor.y());
    }
    origin.setX(std::clamp(origin.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
    origin.setY(std::clamp(origin.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
    return origin;
}

void AppDelegate::togglePopover() {
    if (!popoverWindow) {
        return;
    }
    if (popoverWindow->isVisible()) {
        popoverWindow->close();
        return;
    }
    // A click on the tray icon first closes the open popover (a click outside it), then arrives here.
    if (QDateTime::currentMSecsSinceEpoch() - popoverClosedAtMs < 250) {
        return;
    }
    const std::optional<QRect> icon = statusItem->geometry();
    const QPoint cursor = screens->cursorPosition();
    const QRect screen =
        screens->visibleFrame(icon ? icon->center() : cursor).value_or(QRect(QPoint(0, 0), QSize(1280, 800)));
    // The shadow's margin only where a compositing manager shows it; checked at each opening, since one may
    // start or stop at any time.
    popoverWindow->setShadowed(compositing->isCompositing());
    // At least 320 × 420; taller when the column needs it.
    const QSize size = popoverSize.expandedTo(popoverWindow->contentMinimumSize());
    popoverWindow->setGeometry(popoverWindow->frameFor(QRect(popoverOrigin(icon, size, screen, cursor), size)));
    popoverWindow->show();
    activate(popoverWindow);
}

QSize AppDelegate::settingsWindowSize(const std::optional<QSize>& visibleFrame) {
    const QSize frame = visibleFrame.value_or(QSize(1280, 800));
    return QSize(std::min(frame.width() - 80, 860), std::min(frame.height() - 80, 720));
}

QRect AppDelegate::centredFrame(const QSize& size) const {
    const std::optional<QRect> frame = screens->mainVisibleFrame();
    QRect rect(QPoint(0, 0), size);
    if (frame) {
        rect.moveCenter(frame->center());
    }
    return rect;
}

void AppDelegate::activate(QWidget* window) {
    window->raise();
    window->activateWindow();
}

void AppDelegate::bringForward(QWidget* window) {
    activate(window);
    if (!windowActivation) {
        windowActivation = WindowActivation::createDefault();
    }
    windowActivation->activate(window->winId());
    // The desktop answers with the focus, or only marks the window as wanting attention (sway's default).
    auto* watch = new QTimer(this);
    QElapsedTimer waited;
    waited.start();
    watch->setInterval(50);
    connect(watch, &QTimer::timeout, this, [this, watch, waited, target = QPointer<QWidget>(window)] {
        const bool active = target && windowActivation->isActive(target->winId()).value_or(target->isActiveWindow());
        if (!active && target && waited.elapsed() < activationWaitMs) {
            return;
        }
        watch->stop();
        watch->deleteLater();
        if (!active) {
            Console::print(QStringLiteral("[AppDelegate] The desktop did not bring the settings window forward; it "
                                          "only marked it as wanting attention"));
        }
        Q_EMIT settingsWindowActivated(active);
    });
    watch->start();
}

void AppDelegate::showSettings() {
    Console::print(QStringLiteral("[AppDelegate] showSettings called"));
    if (popoverWindow) {
        popoverWindow->close();
    }
    if (settingsWindowPtr && settingsWindowPtr->isVisible()) {
        Console::print(QStringLiteral("[AppDelegate] Bringing existing settings window to front"));
        bringForward(settingsWindowPtr);
        return;
    }
    Console::print(QStringLiteral("[AppDelegate] Creating new settings window"));
    const std::optional<QRect> frame = screens->mainVisibleFrame();
    const QSize size = settingsWindowSize(frame ? std::optional<QSize>(frame->size()) : std::nullopt);

    auto* root = new SettingsView(AppState::shared(), SettingsView::generalTab);
    // Tiling compositors tile every window but dialogs, and a tile may be narrower than the content's minimum.
    const Qt::WindowFlags type = DisplaySession::isWaylandSession() ? Qt::Dialog : Qt::Window;
    QWidget* window = hostWindow(root, type | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                           Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    window->setWindowTitle(::tr(QStringLiteral("window.settings.title")));
    // Never narrower than the content: below its minimum the tabs' right edge would be cut off.
    window->setMinimumSize(settingsMinimumSize.expandedTo(root->minimumSize()).expandedTo(root->minimumSizeHint()));
    window->setGeometry(centredFrame(size));
    window->show();
    if (settingsWindowPtr) {
        settingsWindowPtr->deleteLater();
    }
    settingsWindowPtr = window;
    bringForward(window);
    Console::print(QStringLiteral("[AppDelegate] Settings window should be visible now"));
}

void AppDelegate::showOnboarding() {
    if (onboardingWindowPtr && onboardingWindowPtr->isVisible()) {
        activate(onboardingWindowPtr);
        return;
    }
    AppState& state = AppState::shared();
    auto* root = new OnboardingView(state, state.permissionsService(), [self = QPointer<AppDelegate>(this)] {
        if (!self) {
            return;
        }
        AppState::shared().setOnboardingCompleted(true);
        if (self->floatingWidgetControllerPtr) {
            self->floatingWidgetControllerPtr->applyVisibility();
        }
        if (self->onboardingWindowPtr) {
            self->onboardingWindowPtr->close();
        }
    });
    QWidget* window =
        hostWindow(root, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    window->setWindowTitle(QStringLiteral("Quillmic"));
    window->setFixedSize(onboardingSize);
    window->setGeometry(centredFrame(onboardingSize));
    window->show();
    activate(window);
    if (onboardingWindowPtr) {
        onboardingWindowPtr->deleteLater();
    }
    onboardingWindowPtr = window;
}

void AppDelegate::setupGlobalShortcut() {
    hotkeyManager.loadSavedHotkey();
    // A new main-thread task per press; the callback holds nothing of the delegate.
    hotkeyManager.onKeyDown = [] {
        QTimer::singleShot(0, qApp, [] { AppState::shared().coordinator()->handleHotkeyPressed(); });
    };
    // Key-up is not wired: each press toggles.
    hotkeyManager.onKeyUp = nullptr;
    QTimer::singleShot(1000, this, [this] { hotkeyManager.start(); });
    // A Wayland desktop passes no key to the X11 grab; where its portal binds shortcuts, ours goes there too.
    // Asked without waiting: a slow or dead portal must not hold up the start.
    if (DisplaySession::isWaylandSession()) {
        PortalGlobalShortcut::checkOffered(QDBusConnection::sessionBus(), this, [this](bool offered) {
            hotkeyManager.setBindsToggleCommand(!offered);
            if (offered) {
                startPortalShortcut();
            }
        });
    }
}

void AppDelegate::startPortalShortcut() {
    portalShortcut = new PortalGlobalShortcut(QDBusConnection::sessionBus(), this);
    connect(portalShortcut, &PortalGlobalShortcut::activated, this, [this] {
        if (hotkeyManager.onKeyDown) {
            hotkeyManager.onKeyDown();
        }
    });
    const auto ourTrigger = [this] {
        return PortalGlobalShortcut::triggerText(hotkeyManager.keyCode, hotkeyManager.modifiers);
    };
    // Where the desktop keeps a trigger of its own, the Shortcuts tab says which.
    const auto showDesktopTrigger = [this, ourTrigger] {
        const QString description = portalShortcut->isBound() ? portalShortcut->triggerDescription() : QString();
        const QString kept =
            PortalGlobalShortcut::describesTrigger(description, ourTrigger()) ? QString() : description;
        if (!kept.isEmpty() && kept != hotkeyManager.desktopTrigger()) {
            Console::print(QStringLiteral("[HotkeyManager] The desktop keeps its own keys for the shortcut: ") + kept);
        }
        hotkeyManager.setDesktopTrigger(kept);
    };
    connect(portalShortcut, &PortalGlobalShortcut::triggerDescriptionChanged, this, showDesktopTrigger);
    connect(portalShortcut, &PortalGlobalShortcut::bindingFinished, this, showDesktopTrigger);
    connect(&hotkeyManager, &HotkeyManager::shortcutChanged, portalShortcut,
            [this, ourTrigger] { portalShortcut->rebind(ourTrigger()); });
    portalShortcut->start(ourTrigger());
}

QCoro::Task<void> AppDelegate::initializeServices() {
    QPointer<AppDelegate> self(this);
    AppState& state = AppState::shared();
    PermissionsService* permissions = state.permissionsService();
    log(QStringLiteral("[AppDelegate] initializeServices() called"));
    // A mute that a killed or crashed run left in force is undone first; a dictation's mute waits its turn.
    state.audioMuteService()->restoreLeftoverMute();
    co_await permissions->checkMicrophonePermission();
    permissions->setAccessibilityGranted(PermissionsService::isAccessibilityTrusted());
    log(QStringLiteral("[AppDelegate] Permissions checked - Mic: ") + boolText(permissions->microphoneGranted()) +
        QStringLiteral(", Accessibility: ") + boolText(permissions->accessibilityGranted()));
    if (permissions->microphoneGranted()) {
        const QString model = state.selectedModel();
        log(QStringLiteral("[AppDelegate] 🚀 Starting model load: ") + model);
        co_await state.transcriptionService()->loadModel(model, std::nullopt);
        state.setIsModelLoaded(state.transcriptionService()->isModelLoaded());
        log(QStringLiteral("[AppDelegate] ✅ Model load complete - isModelLoaded: ") + boolText(state.isModelLoaded()));
        state.preloadFormattingModel();
    } else {
        log(QStringLiteral("[AppDelegate] ⚠️ Skipping model load - microphone permission not granted"));
        state.preloadFormattingModel();
    }
}

void AppDelegate::log(const QString& message) {
    Console::print(message);
    LogFile::append(message);
}

void AppDelegate::applicationWillTerminate() {
    // A quit during a dictation (logout, kill) must not leave the microphone open or the speakers muted.
    QCoro::waitFor(AppState::shared().prepareForQuit());
    hotkeyManager.stop();
}
