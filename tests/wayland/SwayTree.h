#pragma once

#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

// sway's own view of its windows (swaymsg -t get_tree over SWAYSOCK), read fresh at each call, and its commands.
class SwayTree {
public:
    struct View {
        qint64 pid = 0;
        QString appId; // native Wayland windows
        QString name;
        QString workspace;
        bool focused = false;
        bool floating = false;
        bool urgent = false;
        QRect windowRect; // the window's content on the output, its border left out
    };

    // Every window sway manages; nothing when swaymsg fails.
    static QList<View> views();
    static std::optional<View> focused();
    static std::optional<View> find(const std::function<bool(const View&)>& matches);
    // A sway command ("workspace 2"); false when sway refuses it.
    static bool command(const QString& text);
};
