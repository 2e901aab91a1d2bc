#include "Platform/wayland/WaylandTypingChoice.h"

#include "Platform/portal/RemoteDesktopPortal.h"
#include "Platform/wayland/WaylandConnection.h"

#include <QCoreApplication>
#include <QThread>

namespace {

// Room for the answer to reach the main thread's event loop after the portal's own time is up.
constexpr int kDeliveryMarginMs = 1000;

} // namespace

WaylandTypingChoice::WaylandTypingChoice(bool virtualKeyboardOffered, QDBusConnection bus, int portalTimeoutMs)
    : waitLimit(portalTimeoutMs + kDeliveryMarginMs) {
    if (virtualKeyboardOffered) {
        current = Typing::virtualKeyboard;
        return;
    }
    RemoteDesktopPortal::askOffered(std::move(bus), portalTimeoutMs, this,
                                    [this](bool offered) { decide(offered ? Typing::portal : Typing::none); });
}

WaylandTypingChoice& WaylandTypingChoice::shared() {
    static WaylandTypingChoice* instance = [] {
        Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());
        return new WaylandTypingChoice(
            WaylandConnection::offeredInterfaces().contains(QStringLiteral("zwp_virtual_keyboard_manager_v1")),
            QDBusConnection::sessionBus());
    }();
    return *instance;
}

WaylandTypingChoice::Typing WaylandTypingChoice::typing() const {
    QMutexLocker lock(&mutex);
    return current;
}

WaylandTypingChoice::Typing WaylandTypingChoice::waitForAnswer() const {
    QMutexLocker lock(&mutex);
    if (QThread::currentThread() != thread()) {
        while (current == Typing::undecided && answered.wait(&mutex, waitLimit)) {
        }
    }
    return current;
}

void WaylandTypingChoice::decide(Typing typing) {
    {
        QMutexLocker lock(&mutex);
        current = typing;
        answered.wakeAll();
    }
    Q_EMIT decided(typing);
}
