#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class QLabel;
class QVBoxLayout;

// The Formatting tab's section that says which profile each application gets: one row per mapped application
// that is installed (icon, name, id, profile picker, remove), the count of mapped ones that are not, and
// "Add app" with the application picker.
class AppProfileMapEditor : public QWidget {
    Q_OBJECT
public:
    explicit AppProfileMapEditor(AppState& appState, QWidget* parent = nullptr);

    struct ResolvedApp {
        QString bundleId;
        QString displayName;
        bool operator==(const ResolvedApp&) const = default;
    };
    // The installed applications of the map, sorted by display name (case-insensitive, locale-aware, stable).
    // locate gives an id's desktop entry, nothing when it is not installed; displayName reads an entry's name,
    // nothing when that fails (the id stands in).
    static QList<ResolvedApp> resolve(const QMap<QString, QString>& map,
                                      const std::function<std::optional<QString>(const QString& id)>& locate,
                                      const std::function<std::optional<QString>(const QString& entry)>& displayName);
    // The same on the desktop entries of this session.
    static QList<ResolvedApp> resolveInstalled(const QMap<QString, QString>& map);
    // A name as listed: every ".app" taken out.
    static QString listedName(QString name);

    // The "Add app" step after the picker: the map with the chosen id mapped to "plain", unless it is mapped
    // already or nothing was chosen (then the map as it is).
    static QMap<QString, QString> adding(const QMap<QString, QString>& map, const std::optional<QString>& picked);

    // The picker this editor runs; tests put their own choice in its place.
    std::function<std::optional<QString>()> pick;

    const QList<ResolvedApp>& rows() const { return resolvedRows; }

private:
    void rebuild();
    void addApp();

    AppState& appState;
    QVBoxLayout* rowsLayout;
    QLabel* hiddenLabel;
    QList<ResolvedApp> resolvedRows;
};
