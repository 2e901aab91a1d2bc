#include "Platform/wayland/PlasmaFrontmostApplication.h"

#include "Platform/wayland/WaylandConnection.h"
#include "Platform/wayland/WaylandFrontmostApplication.h"
#include "Platform/xdg/DesktopEntries.h"

#include "plasma-window-management-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>

namespace {

// The newest version whose events the listeners below all handle.
constexpr uint32_t managementVersion = 16;

} // namespace

struct PlasmaWindowListeners {
    using Window = PlasmaFrontmostApplication::Window;

    static void appId(void* data, org_kde_plasma_window*, const char* id) {
        static_cast<Window*>(data)->appId = QString::fromUtf8(id);
    }
    static void state(void* data, org_kde_plasma_window*, uint32_t flags) {
        static_cast<Window*>(data)->active = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
    }
    static void unmapped(void* data, org_kde_plasma_window* handle) {
        static_cast<Window*>(data)->handle = nullptr;
        // The destructor request exists from version 4; before it the proxy is only forgotten.
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(handle)) >= ORG_KDE_PLASMA_WINDOW_DESTROY_SINCE_VERSION) {
            org_kde_plasma_window_destroy(handle);
        } else {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(handle));
        }
    }
    // The rest of what KWin says of a window does not decide which application is in front.
    static void text(void*, org_kde_plasma_window*, const char*) {}
    static void number(void*, org_kde_plasma_window*, int32_t) {}
    static void none(void*, org_kde_plasma_window*) {}
    static void parent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
    static void geometry(void*, org_kde_plasma_window*, int32_t, int32_t, uint32_t, uint32_t) {}
    static void pid(void*, org_kde_plasma_window*, uint32_t) {}
    static void menu(void*, org_kde_plasma_window*, const char*, const char*) {}

    static constexpr org_kde_plasma_window_listener windowListener{
        .title_changed = &text,
        .app_id_changed = &appId,
        .state_changed = &state,
        .virtual_desktop_changed = &number,
        .themed_icon_name_changed = &text,
        .unmapped = &unmapped,
        .initial_state = &none,
        .parent_window = &parent,
        .geometry = &geometry,
        .icon_changed = &none,
        .pid_changed = &pid,
        .virtual_desktop_entered = &text,
        .virtual_desktop_left = &text,
        .application_menu = &menu,
        .activity_entered = &text,
        .activity_left = &text,
        .resource_name_changed = &text,
    };

    static void showDesktop(void*, org_kde_plasma_window_management*, uint32_t) {}
    // Windows by their old numeric id, for a compositor older than the one that names them by uuid.
    static void window(void* data, org_kde_plasma_window_management* manager, uint32_t id) {
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(manager)) <
            ORG_KDE_PLASMA_WINDOW_MANAGEMENT_WINDOW_WITH_UUID_SINCE_VERSION) {
            static_cast<PlasmaFrontmostApplication*>(data)->addWindow(
                org_kde_plasma_window_management_get_window(manager, id));
        }
    }
    static void windowWithUuid(void* data, org_kde_plasma_window_management* manager, uint32_t, const char* uuid) {
        static_cast<PlasmaFrontmostApplication*>(data)->addWindow(
            org_kde_plasma_window_management_get_window_by_uuid(manager, uuid));
    }
    static void stackingOrder(void*, org_kde_plasma_window_management*, wl_array*) {}
    static void stackingOrderUuids(void*, org_kde_plasma_window_management*, const char*) {}

    static constexpr org_kde_plasma_window_management_listener managementListener{
        .show_desktop_changed = &showDesktop,
        .window = &window,
        .stacking_order_changed = &stackingOrder,
        .stacking_order_uuid_changed = &stackingOrderUuids,
        .window_with_uuid = &windowWithUuid,
    };
};

PlasmaFrontmostApplication::PlasmaFrontmostApplication() : connection(std::make_unique<WaylandConnection>()) {
    if (!connection->isOpen()) {
        return;
    }
    manager = static_cast<org_kde_plasma_window_management*>(
        connection->bind(&org_kde_plasma_window_management_interface, managementVersion));
    if (!manager) {
        return;
    }
    org_kde_plasma_window_management_add_listener(manager, &PlasmaWindowListeners::managementListener, this);
    // One trip for the windows that exist, one for what each of them is.
    connection->roundtrip();
    connection->roundtrip();
    // KWin reports every title change of every window; read as it comes so its buffer never fills.
    notifier = new QSocketNotifier(wl_display_get_fd(connection->get()), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &PlasmaFrontmostApplication::dispatch);
}

PlasmaFrontmostApplication::~PlasmaFrontmostApplication() {
    for (const auto& window : windows) {
        if (window->handle) {
            PlasmaWindowListeners::unmapped(window.get(), window->handle);
        }
    }
    if (manager) {
        org_kde_plasma_window_management_destroy(manager);
    }
}

void PlasmaFrontmostApplication::addWindow(org_kde_plasma_window* handle) {
    auto entry = std::make_unique<Window>();
    entry->handle = handle;
    org_kde_plasma_window_add_listener(handle, &PlasmaWindowListeners::windowListener, entry.get());
    windows.push_back(std::move(entry));
}

void PlasmaFrontmostApplication::dispatch() {
    if (wl_display_dispatch(connection->get()) < 0) {
        notifier->setEnabled(false);
    }
    std::erase_if(windows, [](const std::unique_ptr<Window>& window) { return !window->handle; });
}

std::optional<RunningApplication> PlasmaFrontmostApplication::frontmostApplication() {
    if (!manager) {
        return std::nullopt;
    }
    // Focus may have moved a moment ago, and a new window's state comes a trip after the window itself.
    connection->roundtrip();
    connection->roundtrip();
    const auto active = std::find_if(windows.begin(), windows.end(),
                                     [](const std::unique_ptr<Window>& w) { return w->handle && w->active; });
    if (active == windows.end()) {
        return std::nullopt;
    }
    // KWin names a window's application as other compositors do: its desktop entry, else its window class.
    return WaylandFrontmostApplication::resolve((*active)->appId, DesktopEntries::installed());
}
