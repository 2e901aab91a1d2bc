#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

struct wl_display;
struct wl_interface;
struct wl_registry;

// A client connection to the session's Wayland compositor (WAYLAND_DISPLAY) with the globals it offered at
// connection time. Used from one thread only.
class WaylandConnection {
public:
    WaylandConnection();
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    bool isOpen() const { return display != nullptr; }
    wl_display* get() const { return display; }
    bool offers(const char* interfaceName) const;
    // Binds the first global of the interface at the lower of its version and `version`; null when not offered.
    void* bind(const wl_interface* interface, uint32_t version) const;
    // Sends what is queued and handles every reply; false once the connection has failed.
    bool roundtrip();

    // Writes every byte to a file descriptor handed over the protocol (a keymap, a pasted text); false on an error.
    static bool writeAll(int fd, const QByteArray& bytes);

    // The interfaces a fresh connection finds; empty without a compositor.
    static QStringList offeredInterfaces();

private:
    struct Global {
        uint32_t name;
        QString interface;
        uint32_t version;
    };
    static void handleGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    static void handleGlobalRemove(void* data, wl_registry* registry, uint32_t name);

    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    std::vector<Global> globals;
};
