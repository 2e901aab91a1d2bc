#include "Platform/wayland/WaylandPasteboard.h"

#include "Platform/wayland/WaylandConnection.h"

#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <unistd.h>

namespace {

const char* const kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};

} // namespace

struct DataControlListeners {
    static void send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
        WaylandConnection::writeAll(fd, static_cast<WaylandPasteboard*>(data)->offered);
        close(fd);
    }
    // Another client took the selection.
    static void cancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<WaylandPasteboard*>(data);
        if (self->source == source) {
            self->source = nullptr;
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
    connection->roundtrip();
    notifier = new QSocketNotifier(wl_display_get_fd(connection->get()), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &WaylandPasteboard::dispatch);
}

WaylandPasteboard::~WaylandPasteboard() {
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

void WaylandPasteboard::dispatch() {
    if (wl_display_dispatch(connection->get()) < 0) {
        notifier->setEnabled(false);
    }
}

void WaylandPasteboard::setString(const QString& text) {
    if (!device) {
        x11.setString(text);
        return;
    }
    if (source) {
        zwlr_data_control_source_v1_destroy(source);
    }
    offered = text.toUtf8();
    source = zwlr_data_control_manager_v1_create_data_source(manager);
    static const zwlr_data_control_source_v1_listener listener{&DataControlListeners::send,
                                                               &DataControlListeners::cancelled};
    zwlr_data_control_source_v1_add_listener(source, &listener, this);
    for (const char* type : kTextTypes) {
        zwlr_data_control_source_v1_offer(source, type);
    }
    zwlr_data_control_device_v1_set_selection(device, source);
    // The paste chord follows soon: the compositor must hold the selection by then.
    connection->roundtrip();
}

QString WaylandPasteboard::string() const {
    if (source) {
        return QString::fromUtf8(offered);
    }
    return x11.string();
}
