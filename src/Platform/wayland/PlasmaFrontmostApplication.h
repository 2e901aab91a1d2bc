#pragma once

#include "Platform/FrontmostApplication.h"

#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QSocketNotifier;
class WaylandConnection;
struct org_kde_plasma_window;
struct org_kde_plasma_window_management;

// The focused window's application from KDE Plasma's window list (org_kde_plasma_window_management), read as
// KWin reports changes, on the main thread. KWin offers the list only to programs whose installed desktop entry
// asks for it (X-KDE-Wayland-Interfaces).
class PlasmaFrontmostApplication : public QObject, public FrontmostApplication {
    Q_OBJECT
public:
    PlasmaFrontmostApplication();
    ~PlasmaFrontmostApplication() override;

    // False when the compositor offers no Plasma window list.
    bool isAvailable() const { return manager != nullptr; }
    std::optional<RunningApplication> frontmostApplication() override;

    struct Window {
        org_kde_plasma_window* handle = nullptr;
        QString appId;
        bool active = false;
    };

private:
    void dispatch();
    void addWindow(org_kde_plasma_window* handle);

    std::unique_ptr<WaylandConnection> connection;
    org_kde_plasma_window_management* manager = nullptr;
    std::vector<std::unique_ptr<Window>> windows;
    QSocketNotifier* notifier = nullptr;

    friend struct PlasmaWindowListeners;
};
