#include "Platform/wayland/WaylandConnection.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

WaylandConnection::WaylandConnection() : display(wl_display_connect(nullptr)) {
    if (!display) {
        return;
    }
    static const wl_registry_listener listener{&WaylandConnection::handleGlobal,
                                               &WaylandConnection::handleGlobalRemove};
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, this);
    if (!roundtrip()) {
        wl_registry_destroy(registry);
        registry = nullptr;
        wl_display_disconnect(display);
        display = nullptr;
    }
}

WaylandConnection::~WaylandConnection() {
    if (registry) {
        wl_registry_destroy(registry);
    }
    if (display) {
        wl_display_disconnect(display);
    }
}

void WaylandConnection::handleGlobal(void* data, wl_registry*, uint32_t name, const char* interface, uint32_t version) {
    static_cast<WaylandConnection*>(data)->globals.push_back({name, QString::fromUtf8(interface), version});
}

void WaylandConnection::handleGlobalRemove(void* data, wl_registry*, uint32_t name) {
    auto& globals = static_cast<WaylandConnection*>(data)->globals;
    globals.erase(std::remove_if(globals.begin(), globals.end(), [name](const Global& g) { return g.name == name; }),
                  globals.end());
}

bool WaylandConnection::offers(const char* interfaceName) const {
    const QString wanted = QString::fromUtf8(interfaceName);
    return std::any_of(globals.begin(), globals.end(), [&](const Global& g) { return g.interface == wanted; });
}

void* WaylandConnection::bind(const wl_interface* interface, uint32_t version) const {
    const QString wanted = QString::fromUtf8(interface->name);
    for (const Global& global : globals) {
        if (global.interface == wanted) {
            return wl_registry_bind(registry, global.name, interface, std::min(version, global.version));
        }
    }
    return nullptr;
}

bool WaylandConnection::roundtrip() {
    return display && wl_display_roundtrip(display) >= 0;
}

QStringList WaylandConnection::offeredInterfaces() {
    const WaylandConnection connection;
    QStringList names;
    for (const Global& global : connection.globals) {
        names.append(global.interface);
    }
    return names;
}

bool WaylandConnection::writeAll(int fd, const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += n;
    }
    return true;
}
