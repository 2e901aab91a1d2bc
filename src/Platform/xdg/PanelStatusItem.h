#pragma once

#include "Platform/StatusItem.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QImage>

// The status item on the tray the desktop offers: a StatusNotifierItem while a watcher on the session bus says a
// host (a panel) shows its items, else the toolkit's XEmbed icon. It follows the watcher: a panel started after
// us (as sway's bar often is at login) or a host that registers later takes the item over, and a host or watcher
// that goes away hands it back to the XEmbed tray. The watcher is only ever asked asynchronously. Main thread.
class PanelStatusItem : public StatusItem {
    Q_OBJECT
public:
    // How long the watcher has to answer whether a host is registered; no answer counts as none.
    static constexpr int kWatcherAnswerTimeoutMs = 3000;

    explicit PanelStatusItem(QDBusConnection bus);

    void setImage(const QImage& image) override;
    void show() override;
    std::optional<QRect> geometry() const override;

    // Which of the two carries the item; neither until the watcher's first answer.
    bool usesStatusNotifierItem() const { return kind == Kind::statusNotifierItem; }
    bool usesTrayIcon() const { return kind == Kind::trayIcon; }

private Q_SLOTS:
    void askWatcher();
    void handleHostRegistered();

private:
    enum class Kind { undecided, trayIcon, statusNotifierItem };

    void use(Kind next);

    QDBusConnection bus;
    QDBusServiceWatcher watcherWatcher;
    std::unique_ptr<StatusItem> current;
    Kind kind = Kind::undecided;
    // The last question put to the watcher; answers to earlier ones are stale.
    quint64 question = 0;
    bool shown = false;
    QImage image;
};
