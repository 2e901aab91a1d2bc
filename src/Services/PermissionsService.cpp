#include "Services/PermissionsService.h"

#include "Platform/Console.h"

#include <QTimer>

// The grant probes (X11 session with XTEST and XInput2, a sound server with an input source) are not wired yet:
// until they are, both grants read as missing, which keeps the shortcut and recording off.

PermissionsService::PermissionsService(QObject* parent) : QObject(parent) {}

PermissionsService::~PermissionsService() = default;

void PermissionsService::setMicrophoneGranted(bool value) {
    microphoneGrantedValue = value;
    Q_EMIT microphoneGrantedChanged(value);
}

void PermissionsService::setAccessibilityGranted(bool value) {
    accessibilityGrantedValue = value;
    Q_EMIT accessibilityGrantedChanged(value);
}

bool PermissionsService::isAccessibilityTrusted() {
    return false;
}

void PermissionsService::poll() {
    setAccessibilityGranted(isAccessibilityTrusted());
    setMicrophoneGranted(false);
}

void PermissionsService::startMonitoring() {
    poll();
    delete monitorTimer;
    monitorTimer = new QTimer(this);
    monitorTimer->setInterval(1500);
    connect(monitorTimer, &QTimer::timeout, this, &PermissionsService::poll);
    monitorTimer->start();
}

QCoro::Task<void> PermissionsService::checkMicrophonePermission() {
    setMicrophoneGranted(false);
    co_return;
}

void PermissionsService::openMicrophoneSettings() {
    Console::print(QStringLiteral("[PermissionsService] No sound settings application is available"));
}

void PermissionsService::openAccessibilitySettings() {
    Console::print(QStringLiteral("[PermissionsService] No accessibility settings are available"));
}
