#pragma once

#include "Platform/Pasteboard.h"
#include "Platform/x11/X11Pasteboard.h"

#include <QObject>

#include <memory>

class QSocketNotifier;
class WaylandConnection;
struct wl_seat;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

// The clipboard of a Wayland session. Native Wayland windows paste from the compositor's selection, which an
// X11 client (our windows, through Xwayland) does not set; the compositor's data-control protocol
// (zwlr_data_control_manager_v1) does, and the compositor passes it on to X11 windows too. Without that protocol
// the X clipboard is all there is. Serves the text from the main thread's event loop.
class WaylandPasteboard : public QObject, public Pasteboard {
    Q_OBJECT
public:
    WaylandPasteboard();
    ~WaylandPasteboard() override;

    bool hasDataControl() const { return device != nullptr; }
    void setString(const QString& text) override;
    QString string() const override;

private:
    void dispatch();

    X11Pasteboard x11;
    std::unique_ptr<WaylandConnection> connection;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    zwlr_data_control_source_v1* source = nullptr;
    zwlr_data_control_offer_v1* lastOffer = nullptr;
    QByteArray offered;
    QSocketNotifier* notifier = nullptr;

    friend struct DataControlListeners;
};
