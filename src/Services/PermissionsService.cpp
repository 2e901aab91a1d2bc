#include "Services/PermissionsService.h"

#include "UI/PermissionHelpWindow.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace {

void showExplanation(PermissionsService::Grant grant, const QString& missing) {
    PermissionHelpWindow::present(grant, missing);
}

std::unique_ptr<AccessibilityTrust>& sessionTrustSlot() {
    static std::unique_ptr<AccessibilityTrust> trust;
    return trust;
}

AccessibilityTrust& sessionTrust() {
    std::unique_ptr<AccessibilityTrust>& trust = sessionTrustSlot();
    if (!trust) {
        trust = AccessibilityTrust::createDefault();
    }
    return *trust;
}

} // namespace

PermissionsService::PermissionsService(QObject* parent)
    : PermissionsService(AccessibilityTrust::createDefault(), MicrophoneAccess::createDefault(),
                         DesktopLauncher::createDefault(), parent) {}

PermissionsService::PermissionsService(std::unique_ptr<AccessibilityTrust> trust,
                                       std::unique_ptr<MicrophoneAccess> microphone,
                                       std::unique_ptr<DesktopLauncher> launcher, QObject* parent)
    : QObject(parent), trust(std::move(trust)), microphone(std::move(microphone)), launcher(std::move(launcher)),
      explanationPresenter(showExplanation) {}

PermissionsService::~PermissionsService() = default;

void PermissionsService::setMicrophoneGranted(bool value) {
    microphoneGrantedValue = value;
    Q_EMIT microphoneGrantedChanged(value);
}

void PermissionsService::setAccessibilityGranted(bool value) {
    accessibilityGrantedValue = value;
    Q_EMIT accessibilityGrantedChanged(value);
}

bool PermissionsService::isAccessibilityTrusted(bool prompt) {
    AccessibilityTrust& trust = sessionTrust();
    const bool trusted = trust.isProcessTrusted();
    // The desktop's own dialog where it has one, else ours.
    if (!trusted && prompt && !trust.requestGrant()) {
        showExplanation(Grant::Accessibility, trust.missingReason());
    }
    return trusted;
}

void PermissionsService::setSessionTrust(std::unique_ptr<AccessibilityTrust> trust) {
    sessionTrustSlot() = std::move(trust);
}

void PermissionsService::poll() {
    Q_ASSERT(QThread::currentThread() == thread());
    setAccessibilityGranted(trust->isProcessTrusted());
    setMicrophoneGranted(microphone->authorizationStatus() == MicrophoneAccess::Status::Authorized);
}

void PermissionsService::startMonitoring() {
    poll();
    delete monitorTimer;
    // A child of the service: it ticks only while the service exists.
    monitorTimer = new QTimer(this);
    monitorTimer->setInterval(kPollingIntervalMs);
    connect(monitorTimer, &QTimer::timeout, this, &PermissionsService::poll);
    monitorTimer->start();
}

QCoro::Task<void> PermissionsService::checkMicrophonePermission() {
    QPointer<PermissionsService> self(this);
    switch (microphone->authorizationStatus()) {
    case MicrophoneAccess::Status::Authorized:
        setMicrophoneGranted(true);
        break;
    case MicrophoneAccess::Status::Denied:
    case MicrophoneAccess::Status::Restricted:
        setMicrophoneGranted(false);
        break;
    case MicrophoneAccess::Status::NotDetermined: {
        const bool answer = co_await microphone->requestAccess();
        if (self) {
            self->setMicrophoneGranted(answer);
        }
        break;
    }
    }
}

std::optional<PermissionsService::Command>
PermissionsService::soundSettingsCommand(const std::function<QString(const QString&)>& findExecutable) {
    // Fixed argument lists: pavucontrol's tab 4 lists the input devices.
    const Command candidates[] = {
        {QStringLiteral("pavucontrol"), {QStringLiteral("--tab=4")}},
        {QStringLiteral("gnome-control-center"), {QStringLiteral("sound")}},
        {QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")}},
    };
    for (const Command& candidate : candidates) {
        const QString path = findExecutable(candidate.program);
        if (!path.isEmpty()) {
            return Command{path, candidate.arguments};
        }
    }
    return std::nullopt;
}

void PermissionsService::openMicrophoneSettings() {
    const auto command = soundSettingsCommand([this](const QString& name) { return launcher->findExecutable(name); });
    if (command && launcher->startDetached(command->program, command->arguments)) {
        return;
    }
    explanationPresenter(Grant::Microphone, microphone->missingReason());
}

void PermissionsService::openAccessibilitySettings() {
    // The portal's dialog grants remote control of the keyboard; X11 key access has no pane on any desktop, the
    // grant is the kind of session itself.
    if (trust->requestGrant()) {
        return;
    }
    explanationPresenter(Grant::Accessibility, trust->missingReason());
}
