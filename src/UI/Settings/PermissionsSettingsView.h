#pragma once

#include "UI/Settings/SettingsPage.h"

#include <QCoroTask>

class AppState;
class PermissionRow;
class PermissionsService;
class QPushButton;

// The Permissions tab: whether microphone and accessibility access are given, a Grant button for each missing
// one, and Refresh Status, which reads both again. The rows follow the permission service's flags.
class PermissionsSettingsView : public SettingsPage {
    Q_OBJECT
public:
    explicit PermissionsSettingsView(AppState& appState, QWidget* parent = nullptr);

    PermissionRow* microphoneRow() const { return microphone; }
    PermissionRow* accessibilityRow() const { return accessibility; }

    // What Refresh Status runs: the microphone check, then the accessibility test without a prompt.
    QCoro::Task<void> refresh();

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintRefreshSymbol();

    PermissionsService& service;
    PermissionRow* microphone;
    PermissionRow* accessibility;
    QPushButton* refreshButton;
};
