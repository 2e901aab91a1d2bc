#include "Platform/wayland/WaylandFrontmostApplication.h"

#include "Platform/wayland/WaylandConnection.h"

#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>

struct ToplevelListeners {
    using Toplevel = WaylandFrontmostApplication::Toplevel;

    static void title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
        static_cast<Toplevel*>(data)->pendingAppId = QString::fromUtf8(id);
    }
    static void outputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void outputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        bool activated = false;
        const auto* begin = static_cast<const uint32_t*>(states->data);
        const auto* end = begin + states->size / sizeof(uint32_t);
        activated = std::find(begin, end, uint32_t(ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)) != end;
        static_cast<Toplevel*>(data)->pendingActivated = activated;
    }
    // Changes take effect together at done.
    static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* toplevel = static_cast<Toplevel*>(data);
        toplevel->appId = toplevel->pendingAppId;
        toplevel->activated = toplevel->pendingActivated;
    }
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        static_cast<Toplevel*>(data)->handle = nullptr;
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

    static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        static const zwlr_foreign_toplevel_handle_v1_listener listener{&title, &appId, &outputEnter, &outputLeave,
                                                                       &state, &done,  &closed,      &parent};
        auto* self = static_cast<WaylandFrontmostApplication*>(data);
        auto entry = std::make_unique<Toplevel>();
        entry->handle = handle;
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, entry.get());
        self->toplevels.push_back(std::move(entry));
    }
    static void finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        static_cast<WaylandFrontmostApplication*>(data)->manager = nullptr;
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
    }
};

WaylandFrontmostApplication::WaylandFrontmostApplication() : connection(std::make_unique<WaylandConnection>()) {
    if (!connection->isOpen()) {
        return;
    }
    manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        connection->bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    if (!manager) {
        return;
    }
    static const zwlr_foreign_toplevel_manager_v1_listener listener{&ToplevelListeners::toplevel,
                                                                    &ToplevelListeners::finished};
    zwlr_foreign_toplevel_manager_v1_add_listener(manager, &listener, this);
    connection->roundtrip();
    // The compositor reports every title change of every window; read as it comes so its buffer never fills.
    notifier = new QSocketNotifier(wl_display_get_fd(connection->get()), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &WaylandFrontmostApplication::dispatch);
}

WaylandFrontmostApplication::~WaylandFrontmostApplication() {
    for (const auto& toplevel : toplevels) {
        if (toplevel->handle) {
            zwlr_foreign_toplevel_handle_v1_destroy(toplevel->handle);
        }
    }
    if (manager) {
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
    }
}

void WaylandFrontmostApplication::dispatch() {
    if (wl_display_dispatch(connection->get()) < 0) {
        notifier->setEnabled(false);
    }
    toplevels.erase(std::remove_if(toplevels.begin(), toplevels.end(),
                                   [](const std::unique_ptr<Toplevel>& toplevel) { return !toplevel->handle; }),
                    toplevels.end());
}

std::optional<RunningApplication> WaylandFrontmostApplication::frontmostApplication() {
    if (!manager) {
        return std::nullopt;
    }
    // Focus may have moved a moment ago; take every change the compositor has sent so far.
    connection->roundtrip();
    const auto active = std::find_if(toplevels.begin(), toplevels.end(),
                                     [](const std::unique_ptr<Toplevel>& t) { return t->handle && t->activated; });
    if (active == toplevels.end()) {
        return std::nullopt;
    }
    return resolve((*active)->appId, DesktopEntries::installed());
}

RunningApplication WaylandFrontmostApplication::resolve(const QString& appId,
                                                        const QList<DesktopEntries::Entry>& entries) {
    DesktopEntries::WindowIdentity identity;
    const bool named = std::any_of(entries.begin(), entries.end(),
                                   [&](const DesktopEntries::Entry& entry) { return entry.id == appId; });
    if (named) {
        identity.gtkApplicationId = appId;
    } else {
        identity.wmClass = appId;
        identity.wmInstance = appId;
    }
    RunningApplication app = DesktopEntries::resolve(identity, entries);
    if (!app.bundleIdentifier && !appId.isEmpty()) {
        app.bundleIdentifier = appId;
    }
    return app;
}
