#pragma once

#include "Platform/FrontmostApplication.h"
#include "Platform/xdg/DesktopEntries.h"

#include <QObject>

#include <memory>
#include <vector>

class QSocketNotifier;
class WaylandConnection;
struct zwlr_foreign_toplevel_handle_v1;
struct zwlr_foreign_toplevel_manager_v1;

// The focused window's application from the compositor's foreign-toplevel list
// (zwlr_foreign_toplevel_manager_v1), read as the compositor reports changes on the main thread.
class WaylandFrontmostApplication : public QObject, public FrontmostApplication {
    Q_OBJECT
public:
    WaylandFrontmostApplication();
    ~WaylandFrontmostApplication() override;

    // False when the compositor offers no toplevel list.
    bool isAvailable() const { return manager != nullptr; }
    std::optional<RunningApplication> frontmostApplication() override;

    // A Wayland app id names its desktop entry by convention; apps that do not follow it are found by their
    // entry's StartupWMClass or by the id in another case, as X11 window classes are.
    static RunningApplication resolve(const QString& appId, const QList<DesktopEntries::Entry>& entries);

    struct Toplevel {
        zwlr_foreign_toplevel_handle_v1* handle = nullptr;
        QString appId;
        QString pendingAppId;
        bool activated = false;
        bool pendingActivated = false;
    };

private:
    void dispatch();

    std::unique_ptr<WaylandConnection> connection;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    std::vector<std::unique_ptr<Toplevel>> toplevels;
    QSocketNotifier* notifier = nullptr;

    friend struct ToplevelListeners;
};
