#include "Platform/wayland/WaylandPasteboard.h"

#include "Platform/wayland/WaylandConnection.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace {

const char* const kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

// A compositor answers a roundtrip in milliseconds; one that takes this long is gone or hung.
constexpr auto kServingTimeout = std::chrono::seconds(2);

} // namespace

struct DataControlListeners {
    static void send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        QByteArray text;
        {
            const std::lock_guard<std::mutex> guard(self->lock);
            text = self->offered;
        }
        WaylandConnection::writeAll(fd, text);
        close(fd);
    }
    // Another client took the selection.
    static void cancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        if (self->source == source) {
            self->source = nullptr;
            const std::lock_guard<std::mutex> guard(self->lock);
            self->owning = false;
        }
        zwlr_data_control_source_v1_destroy(source);
    }
    static void dataOffer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
    static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        if (self->lastOffer && self->lastOffer != offer) {
            zwlr_data_control_offer_v1_destroy(self->lastOffer);
        }
        self->lastOffer = offer;
    }
    static void finished(void* data, zwlr_data_control_device_v1* device) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        self->device = nullptr;
        self->serving = false;
        zwlr_data_control_device_v1_destroy(device);
    }
    static void primarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
        if (offer) {
            zwlr_data_control_offer_v1_destroy(offer);
        }
    }
};

WaylandPasteboard::WaylandPasteboard() : connection(std::make_unique<WaylandConnection>()) {
    if (!connection->isOpen()) {
        return;
    }
    seat = static_cast<wl_seat*>(connection->bind(&wl_seat_interface, 1));
    manager = static_cast<zwlr_data_control_manager_v1*>(connection->bind(&zwlr_data_control_manager_v1_interface, 1));
    if (!seat || !manager) {
        return;
    }
    device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    static const zwlr_data_control_device_v1_listener listener{
        &DataControlListeners::dataOffer, &DataControlListeners::selection, &DataControlListeners::finished,
        &DataControlListeners::primarySelection};
    zwlr_data_control_device_v1_add_listener(device, &listener, this);
    int wake[2];
    if (!connection->roundtrip() || !device || pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    wakeRead = wake[0];
    wakeWrite = wake[1];
    serving = true;
    worker = std::thread([this] { serve(); });
}

WaylandPasteboard::~WaylandPasteboard() {
    if (worker.joinable()) {
        stopping = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
        worker.join();
    }
    for (int fd : {wakeRead, wakeWrite}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (source) {
        zwlr_data_control_source_v1_destroy(source);
    }
    if (lastOffer) {
        zwlr_data_control_offer_v1_destroy(lastOffer);
    }
    if (device) {
        zwlr_data_control_device_v1_destroy(device);
    }
    if (manager) {
        zwlr_data_control_manager_v1_destroy(manager);
    }
    if (seat) {
        wl_seat_destroy(seat);
    }
}

void WaylandPasteboard::serve() {
    wl_display* display = connection->get();
    while (!stopping) {
        runTasks();
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0) {
                serving = false;
                return;
            }
        }
        wl_display_flush(display);
        pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wakeRead, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            wl_display_cancel_read(display);
            continue;
        }
        if (fds[0].revents & POLLIN) {
            wl_display_read_events(display);
        } else {
            wl_display_cancel_read(display);
        }
        if ((fds[0].revents & (POLLERR | POLLHUP)) || wl_display_dispatch_pending(display) < 0) {
            serving = false;
            return;
        }
        if (fds[1].revents & POLLIN) {
            char drained[64];
            while (read(wakeRead, drained, sizeof drained) > 0) {
            }
        }
    }
}

void WaylandPasteboard::runTasks() {
    for (;;) {
        std::function<void()> task;
        {
            const std::lock_guard<std::mutex> guard(lock);
            if (tasks.empty()) {
                return;
            }
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
}

bool WaylandPasteboard::onServingThread(std::function<void()> task) {
    if (!serving) {
        return false;
    }
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    {
        const std::lock_guard<std::mutex> guard(lock);
        tasks.push_back([task = std::move(task), done] {
            task();
            done->set_value();
        });
    }
    const char byte = 0;
    [[maybe_unused]] const ssize_t written = write(wakeWrite, &byte, 1);
    return finished.wait_for(kServingTimeout) == std::future_status::ready;
}

void WaylandPasteboard::setString(const QString& text) {
    {
        const std::lock_guard<std::mutex> guard(lock);
        offered = text.toUtf8();
    }
    const bool set = onServingThread([this] {
        if (!device) {
            return;
        }
        if (source) {
            zwlr_data_control_source_v1_destroy(source);
        }
        source = zwlr_data_control_manager_v1_create_data_source(manager);
        static const zwlr_data_control_source_v1_listener listener{&DataControlListeners::send,
                                                                   &DataControlListeners::cancelled};
        zwlr_data_control_source_v1_add_listener(source, &listener, this);
        for (const char* type : kTextTypes) {
            zwlr_data_control_source_v1_offer(source, type);
        }
        zwlr_data_control_device_v1_set_selection(device, source);
        {
            const std::lock_guard<std::mutex> guard(lock);
            owning = true;
        }
        // The paste chord follows soon: the compositor must hold the selection by then.
        connection->roundtrip();
    });
    if (!set || !serving) {
        x11.setString(text);
    }
}

QString WaylandPasteboard::string() const {
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (owning) {
            return QString::fromUtf8(offered);
        }
    }
    return x11.string();
}
