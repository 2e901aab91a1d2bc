#pragma once

#include "Services/PermissionsService.h"

#include <QWidget>

class QLabel;

// Our own window for a grant the desktop has no settings pane for: what is missing and how to get it.
// One window is reused; presenting it again updates and raises it.
class PermissionHelpWindow : public QWidget {
    Q_OBJECT
public:
    static PermissionHelpWindow* present(PermissionsService::Grant grant, const QString& missing);
    // The window last presented, if it still exists.
    static PermissionHelpWindow* current();

    PermissionsService::Grant grant() const { return shownGrant; }
    QString headingText() const;
    QString missingText() const;
    QString stepsText() const;

private:
    PermissionHelpWindow();
    void showGrant(PermissionsService::Grant grant, const QString& missing);
    void placeUnderPointer();

    PermissionsService::Grant shownGrant = PermissionsService::Grant::Accessibility;
    QLabel* heading = nullptr;
    QLabel* missingLabel = nullptr;
    QLabel* steps = nullptr;
};
