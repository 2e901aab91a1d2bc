#include "SwayTree.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

QByteArray swaymsg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("swaymsg"), arguments);
    if (!process.waitForFinished(5000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

QRect rectOf(const QJsonObject& rect) {
    return {rect.value(QStringLiteral("x")).toInt(), rect.value(QStringLiteral("y")).toInt(),
            rect.value(QStringLiteral("width")).toInt(), rect.value(QStringLiteral("height")).toInt()};
}

void collect(const QJsonObject& node, const QString& workspace, QList<SwayTree::View>* views) {
    const QString type = node.value(QStringLiteral("type")).toString();
    const QString here = type == u"workspace" ? node.value(QStringLiteral("name")).toString() : workspace;
    if (node.contains(QStringLiteral("pid")) && (type == u"con" || type == u"floating_con")) {
        const QRect outer = rectOf(node.value(QStringLiteral("rect")).toObject());
        const QRect inner = rectOf(node.value(QStringLiteral("window_rect")).toObject());
        views->append({node.value(QStringLiteral("pid")).toInteger(), node.value(QStringLiteral("app_id")).toString(),
                       node.value(QStringLiteral("name")).toString(), here,
                       node.value(QStringLiteral("focused")).toBool(), type == u"floating_con",
                       node.value(QStringLiteral("urgent")).toBool(), inner.translated(outer.topLeft())});
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) {
            collect(child.toObject(), here, views);
        }
    }
}

} // namespace

QList<SwayTree::View> SwayTree::views() {
    QList<View> found;
    collect(QJsonDocument::fromJson(swaymsg({QStringLiteral("-t"), QStringLiteral("get_tree")})).object(), {}, &found);
    return found;
}

std::optional<SwayTree::View> SwayTree::find(const std::function<bool(const View&)>& matches) {
    for (const View& view : views()) {
        if (matches(view)) {
            return view;
        }
    }
    return std::nullopt;
}

std::optional<SwayTree::View> SwayTree::focused() {
    return find([](const View& view) { return view.focused; });
}

bool SwayTree::command(const QString& text) {
    const QJsonArray replies = QJsonDocument::fromJson(swaymsg({text})).array();
    if (replies.isEmpty()) {
        return false;
    }
    for (const QJsonValue& reply : replies) {
        if (!reply.toObject().value(QStringLiteral("success")).toBool()) {
            return false;
        }
    }
    return true;
}
