#pragma once

#include "Platform/Pasteboard.h"
#include "Platform/x11/X11Pasteboard.h"

#include <QByteArray>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class WaylandConnection;
struct wl_seat;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

// The clipboard of a Wayland session. Native Wayland windows paste from the compositor's selection, which an
// X11 client (our windows, through Xwayland) does not set; the compositor's data-control protocol
// (zwlr_data_control_manager_v1) does, and the compositor passes it on to X11 windows too. Without that protocol
// the X clipboard is all there is.
//
// The selection is served from a thread of its own: a paste into one of our own windows waits on the main thread
// for Xwayland, which waits for the compositor, which waits for this text. After construction every Wayland
// object is touched by that thread alone; the main thread hands it work and waits for it.
class WaylandPasteboard : public Pasteboard {
public:
    WaylandPasteboard();
    ~WaylandPasteboard() override;
    WaylandPasteboard(const WaylandPasteboard&) = delete;
    WaylandPasteboard& operator=(const WaylandPasteboard&) = delete;

    bool hasDataControl() const { return serving.load(); }
    void setString(const QString& text) override;
    QString string() const override;

private:
    void serve();
    // Runs the task on the serving thread and waits for it; false when that thread has stopped or does not answer.
    bool onServingThread(std::function<void()> task);
    void runTasks();

    X11Pasteboard x11;
    std::unique_ptr<WaylandConnection> connection;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    zwlr_data_control_source_v1* source = nullptr;
    zwlr_data_control_offer_v1* lastOffer = nullptr;

    mutable std::mutex lock;
    // Guarded by lock: the text offered, whether our source still holds the selection, the work queued.
    QByteArray offered;
    bool owning = false;
    std::deque<std::function<void()>> tasks;

    std::atomic<bool> serving{false};
    std::atomic<bool> stopping{false};
    int wakeRead = -1;
    int wakeWrite = -1;
    std::thread worker;

    friend struct DataControlListeners;
};
