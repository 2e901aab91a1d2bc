// The frontmost application on KDE Plasma, against a Wayland server double that offers KWin's window list
// (org_kde_plasma_window_management) and reports windows as its documentation says: each mapped window
// announced by the manager, then its app id, its state flags and the end of its initial state; later changes as
// they happen, and `unmapped` when it closes. KWin itself does not run headless here.

#include "Platform/wayland/PlasmaFrontmostApplication.h"
#include "Platform/FrontmostApplication.h"
#include "Platform/wayland/WaylandFrontmostApplication.h"

#include "plasma-window-management-server-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-server-protocol.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <wayland-server.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A Wayland server on a thread of its own, offering the globals it is made with.
class CompositorDouble {
public:
    struct Options {
        bool windowList = true;
        uint32_t windowListVersion = 16;
        bool foreignToplevel = false;
    };
    struct Window {
        uint32_t id;
        std::string uuid;
        std::string appId;
        bool active = false;
        bool mapped = true;
        std::vector<wl_resource*> resources;
    };

    explicit CompositorDouble(Options options) : options(options), display(wl_display_create()) {
        socketName = wl_display_add_socket_auto(display);
        if (options.windowList) {
            wl_global_create(display, &org_kde_plasma_window_management_interface, int(options.windowListVersion), this,
                             &bindManagement);
        }
        if (options.foreignToplevel) {
            wl_global_create(display, &zwlr_foreign_toplevel_manager_v1_interface, 3, this,
                             [](wl_client* client, void*, uint32_t version, uint32_t id) {
                                 wl_resource_create(client, &zwlr_foreign_toplevel_manager_v1_interface, int(version),
                                                    id);
                             });
        }
        thread = std::thread([this] { serve(); });
    }
    ~CompositorDouble() {
        stopping = true;
        thread.join();
        wl_display_destroy_clients(display);
        wl_display_destroy(display);
    }
    QByteArray socket() const { return socketName ? QByteArray(socketName) : QByteArray(); }

    // Runs on the server's thread, between two of its dispatches, and waits for it.
    void run(std::function<void()> task) {
        std::promise<void> done;
        {
            const std::lock_guard lock(mutex);
            tasks.push_back([&] {
                task();
                done.set_value();
            });
        }
        done.get_future().wait();
    }

    void map(const std::string& uuid, const std::string& appId, bool active) {
        run([&] {
            windows.push_back({nextId++, uuid, appId, active, true, {}});
            if (active) {
                activate(uuid);
            }
            for (wl_resource* manager : managers) {
                announce(manager, windows.back());
            }
        });
    }
    // The window becomes the active one; the one before it says it no longer is.
    void activate(const std::string& uuid) {
        for (Window& window : windows) {
            const bool active = window.uuid == uuid;
            if (window.active != active || active) {
                window.active = active;
                for (wl_resource* resource : window.resources) {
                    org_kde_plasma_window_send_state_changed(resource, flags(window));
                }
            }
        }
    }
    void activateWindow(const std::string& uuid) {
        run([&] { activate(uuid); });
    }
    void unmap(const std::string& uuid) {
        run([&] {
            for (Window& window : windows) {
                if (window.uuid == uuid && window.mapped) {
                    window.mapped = false;
                    window.active = false;
                    for (wl_resource* resource : window.resources) {
                        org_kde_plasma_window_send_unmapped(resource);
                    }
                }
            }
        });
    }
    // How many objects the client holds for the window.
    size_t handlesOf(const std::string& uuid) {
        size_t count = 0;
        run([&] {
            for (const Window& window : windows) {
                if (window.uuid == uuid) {
                    count = window.resources.size();
                }
            }
        });
        return count;
    }

private:
    static uint32_t flags(const Window& window) {
        return ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_CLOSEABLE |
               (window.active ? ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE : 0);
    }

    void serve() {
        wl_event_loop* loop = wl_display_get_event_loop(display);
        while (!stopping) {
            wl_event_loop_dispatch(loop, 5);
            std::vector<std::function<void()>> due;
            {
                const std::lock_guard lock(mutex);
                due.swap(tasks);
            }
            for (const auto& task : due) {
                task();
            }
            wl_display_flush_clients(display);
        }
    }

    // KWin announces a window by its old numeric id, and from version 13 by its uuid as well.
    static void announce(wl_resource* manager, const Window& window) {
        org_kde_plasma_window_management_send_window(manager, window.id);
        if (wl_resource_get_version(manager) >= ORG_KDE_PLASMA_WINDOW_MANAGEMENT_WINDOW_WITH_UUID_SINCE_VERSION) {
            org_kde_plasma_window_management_send_window_with_uuid(manager, window.id, window.uuid.c_str());
        }
    }

    static void bindManagement(wl_client* client, void* data, uint32_t version, uint32_t id) {
        auto* compositor = static_cast<CompositorDouble*>(data);
        wl_resource* manager =
            wl_resource_create(client, &org_kde_plasma_window_management_interface, int(version), id);
        static const struct org_kde_plasma_window_management_interface implementation {
            .show_desktop = [](wl_client*, wl_resource*, uint32_t) {},
            .get_window =
                [](wl_client* client, wl_resource* manager, uint32_t id, uint32_t internalId) {
                    self(manager)->createWindow(client, manager, id, &internalId, {});
                },
            .get_window_by_uuid = [](wl_client* client, wl_resource* manager, uint32_t id, const char* uuid) {
                self(manager)->createWindow(client, manager, id, nullptr, uuid);
            },
        };
        wl_resource_set_implementation(manager, &implementation, compositor,
                                       [](wl_resource* resource) { std::erase(self(resource)->managers, resource); });
        compositor->managers.push_back(manager);
        for (const Window& window : compositor->windows) {
            if (window.mapped) {
                announce(manager, window);
            }
        }
    }
    static CompositorDouble* self(wl_resource* resource) {
        return static_cast<CompositorDouble*>(wl_resource_get_user_data(resource));
    }

    void createWindow(wl_client* client, wl_resource* manager, uint32_t id, const uint32_t* internalId,
                      const std::string& uuid) {
        wl_resource* resource =
            wl_resource_create(client, &org_kde_plasma_window_interface, wl_resource_get_version(manager), id);
        // The client only ever lets a window go; the other requests stay unset.
        static const auto implementation = [] {
            struct org_kde_plasma_window_interface table {};
            table.destroy = [](wl_client*, wl_resource* resource) { wl_resource_destroy(resource); };
            return table;
        }();
        wl_resource_set_implementation(resource, &implementation, this, [](wl_resource* resource) {
            for (Window& window : self(resource)->windows) {
                std::erase(window.resources, resource);
            }
        });
        for (Window& window : windows) {
            if ((internalId && window.id == *internalId) || (!internalId && window.uuid == uuid)) {
                if (!window.mapped) {
                    break;
                }
                window.resources.push_back(resource);
                org_kde_plasma_window_send_title_changed(resource, "a window");
                org_kde_plasma_window_send_app_id_changed(resource, window.appId.c_str());
                org_kde_plasma_window_send_state_changed(resource, flags(window));
                org_kde_plasma_window_send_initial_state(resource);
                return;
            }
        }
        // Gone before it was asked for.
        org_kde_plasma_window_send_unmapped(resource);
        org_kde_plasma_window_send_initial_state(resource);
    }

    Options options;
    wl_display* display;
    const char* socketName = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::function<void()>> tasks;
    // Touched on the server's thread only.
    std::vector<wl_resource*> managers;
    std::vector<Window> windows;
    uint32_t nextId = 1;
};

} // namespace

class PlasmaFrontmostApplicationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(runtime.isValid() && data.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        qputenv("XDG_SESSION_TYPE", "wayland");
        // Konsole's entry: KWin names an Xwayland window by its window class, which the entry's StartupWMClass
        // maps to the entry's id.
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        qputenv("XDG_DATA_DIRS", data.path().toUtf8());
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("applications")));
        QFile entry(data.filePath(QStringLiteral("applications/org.kde.konsole.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Konsole\nExec=konsole\nStartupWMClass=konsole\n"
                    "Categories=Qt;KDE;System;TerminalEmulator;\n");
    }

    void followsTheActiveWindow_data() {
        QTest::addColumn<uint>("version");
        QTest::newRow("windows by uuid") << 16u;
        QTest::newRow("older KWin: windows by number") << 10u;
    }
    void followsTheActiveWindow() {
        QFETCH(uint, version);
        CompositorDouble compositor({true, version, false});
        qputenv("WAYLAND_DISPLAY", compositor.socket());
        compositor.map("a", "org.telegram.desktop", true);
        compositor.map("b", "konsole", false);

        PlasmaFrontmostApplication frontmost;
        QVERIFY(frontmost.isAvailable());
        QCOMPARE(frontmost.frontmostApplication(), (RunningApplication{QStringLiteral("org.telegram.desktop"), false}));
        // One object per window, though KWin announces each twice.
        QCOMPARE(compositor.handlesOf("a"), size_t(1));

        compositor.activateWindow("b");
        QCOMPARE(frontmost.frontmostApplication(), (RunningApplication{QStringLiteral("org.kde.konsole"), true}));

        // A window opened later, active at once.
        compositor.map("c", "org.mozilla.Thunderbird", true);
        QCOMPARE(frontmost.frontmostApplication(),
                 (RunningApplication{QStringLiteral("org.mozilla.Thunderbird"), false}));

        // The active window closes: none is active until KWin says which is.
        compositor.unmap("c");
        QCOMPARE(frontmost.frontmostApplication(), std::nullopt);
        QTRY_COMPARE(compositor.handlesOf("c"), size_t(0));
        compositor.activateWindow("a");
        QCOMPARE(frontmost.frontmostApplication(), (RunningApplication{QStringLiteral("org.telegram.desktop"), false}));
    }

    // Foreign-toplevel first (wlroots compositors), KWin's list where it is the only one, else nothing.
    void sessionChoosesTheWindowList_data() {
        QTest::addColumn<bool>("windowList");
        QTest::addColumn<bool>("foreignToplevel");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("KWin") << true << false << "plasma";
        QTest::newRow("wlroots") << false << true << "foreign-toplevel";
        QTest::newRow("both") << true << true << "foreign-toplevel";
        QTest::newRow("neither") << false << false << "none";
    }
    void sessionChoosesTheWindowList() {
        QFETCH(bool, windowList);
        QFETCH(bool, foreignToplevel);
        QFETCH(QString, chosen);
        CompositorDouble compositor({windowList, 16, foreignToplevel});
        qputenv("WAYLAND_DISPLAY", compositor.socket());
        const std::unique_ptr<FrontmostApplication> frontmost = FrontmostApplication::createDefault();
        const QString found = dynamic_cast<PlasmaFrontmostApplication*>(frontmost.get())    ? "plasma"
                              : dynamic_cast<WaylandFrontmostApplication*>(frontmost.get()) ? "foreign-toplevel"
                                                                                            : "none";
        QCOMPARE(found, chosen);
        QCOMPARE(FrontmostApplication::sessionReportsFrontmost(), chosen != u"none");
    }

private:
    QTemporaryDir runtime;
    QTemporaryDir data;
};

QTEST_GUILESS_MAIN(PlasmaFrontmostApplicationTest)
#include "PlasmaFrontmostApplicationTest.moc"
