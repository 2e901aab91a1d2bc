#include "UI/Settings/AppProfileMapEditor.h"

#include "App/AppState.h"
#include "Services/L10n.h"
#include "UI/Controls/ElidedLabel.h"
#include "UI/Controls/LinkButton.h"
#include "UI/Controls/Symbols.h"
#include "UI/Settings/FormattingSettingsView.h"
#include "UI/Settings/InstalledApp.h"
#include "UI/Theme.h"

#include <QCollator>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

QString AppProfileMapEditor::listedName(QString name) {
    return name.remove(QStringLiteral(".app"));
}

QList<AppProfileMapEditor::ResolvedApp>
AppProfileMapEditor::resolve(const QMap<QString, QString>& map,
                             const std::function<std::optional<QString>(const QString& id)>& locate,
                             const std::function<std::optional<QString>(const QString& entry)>& displayName) {
    QList<ResolvedApp> result;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        const std::optional<QString> entry = locate(it.key());
        if (!entry) {
            continue;
        }
        const std::optional<QString> name = displayName(*entry);
        result.append({it.key(), name ? listedName(*name) : it.key()});
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(result.begin(), result.end(), [&](const ResolvedApp& a, const ResolvedApp& b) {
        return collator.compare(a.displayName, b.displayName) < 0;
    });
    return result;
}

QList<AppProfileMapEditor::ResolvedApp> AppProfileMapEditor::resolveInstalled(const QMap<QString, QString>& map) {
    return resolve(map, &InstalledApp::entryPath, &InstalledApp::name);
}

QMap<QString, QString> AppProfileMapEditor::adding(const QMap<QString, QString>& map,
                                                   const std::optional<QString>& picked) {
    QMap<QString, QString> result = map;
    if (picked && !picked->isEmpty() && !result.contains(*picked)) {
        result.insert(*picked, QStringLiteral("plain"));
    }
    return result;
}

AppProfileMapEditor::AppProfileMapEditor(AppState& state, QWidget* parent)
    : QWidget(parent), pick(&InstalledApp::pick), appState(state) {
    setObjectName(QStringLiteral("appProfileMapEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(Theme::label(::tr(QStringLiteral("settings.formatting.appMap.title")), Theme::Font::headline));
    layout->addWidget(Theme::label(::tr(QStringLiteral("settings.formatting.appMap.subtitle")), Theme::Font::caption,
                                   Theme::Foreground::secondary));
    rowsLayout = new QVBoxLayout;
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(8);
    layout->addLayout(rowsLayout);
    hiddenLabel = Theme::label(QString(), Theme::Font::caption2, Theme::Foreground::tertiary);
    hiddenLabel->setObjectName(QStringLiteral("appMapHidden"));
    layout->addWidget(hiddenLabel);
    auto* add = new LinkButton(::tr(QStringLiteral("settings.formatting.appMap.add")), QStringLiteral("plus.circle"));
    add->setObjectName(QStringLiteral("appMapAdd"));
    connect(add, &QPushButton::clicked, this, &AppProfileMapEditor::addApp);
    layout->addWidget(add, 0, Qt::AlignLeft);

    connect(&appState, &AppState::appProfileMapChanged, this, &AppProfileMapEditor::rebuild);
    connect(&appState, &AppState::formattingProfilesChanged, this, &AppProfileMapEditor::rebuild);
    rebuild();
}

void AppProfileMapEditor::addApp() {
    const std::optional<QString> picked = pick ? pick() : std::nullopt;
    const QMap<QString, QString> map = appState.appProfileMap();
    const QMap<QString, QString> result = adding(map, picked);
    if (result != map) {
        appState.setAppProfileMap(result);
    }
}

void AppProfileMapEditor::rebuild() {
    while (QLayoutItem* item = rowsLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QMap<QString, QString> map = appState.appProfileMap();
    const QList<FormattingProfile> profiles = appState.formattingProfiles();
    resolvedRows = resolveInstalled(map);
    for (const ResolvedApp& app : resolvedRows) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("appMapRow-") + app.bundleId);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        rowLayout->setSpacing(10);
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("appMapIcon"));
        icon->setFixedSize(24, 24);
        icon->setPixmap(InstalledApp::icon(app.bundleId).pixmap(QSize(24, 24), devicePixelRatioF()));
        rowLayout->addWidget(icon);
        auto* names = new QVBoxLayout;
        names->setSpacing(1);
        // One line each, however long: a long name must not push the picker and the button out of the window.
        auto* name = new ElidedLabel(app.displayName);
        name->setObjectName(QStringLiteral("appMapName"));
        Theme::setFont(name, Theme::Font::body);
        Theme::setForeground(name, Theme::Foreground::primary);
        auto* id = new ElidedLabel(app.bundleId);
        id->setObjectName(QStringLiteral("appMapId"));
        Theme::setFont(id, Theme::Font::caption2);
        Theme::setForeground(id, Theme::Foreground::tertiary);
        names->addWidget(name);
        names->addWidget(id);
        rowLayout->addLayout(names, 1);
        auto* picker = new QComboBox;
        picker->setObjectName(QStringLiteral("appMapProfile"));
        picker->setFixedWidth(150);
        for (const FormattingProfile& profile : profiles) {
            picker->addItem(FormattingSettingsView::title(profile), profile.id);
        }
        picker->setCurrentIndex(picker->findData(map.value(app.bundleId, QStringLiteral("plain"))));
        connect(picker, &QComboBox::activated, this, [this, picker, bundleId = app.bundleId](int index) {
            QMap<QString, QString> updated = appState.appProfileMap();
            updated.insert(bundleId, picker->itemData(index).toString());
            appState.setAppProfileMap(updated);
        });
        rowLayout->addWidget(picker);
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("appMapRemove"));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIcon(Symbols::icon(QStringLiteral("trash"), Theme::systemRed(), 16));
        remove->setToolTip(app.bundleId);
        connect(remove, &QToolButton::clicked, this, [this, bundleId = app.bundleId] {
            QMap<QString, QString> updated = appState.appProfileMap();
            updated.remove(bundleId);
            appState.setAppProfileMap(updated);
        });
        rowLayout->addWidget(remove);
        rowsLayout->addWidget(row);
    }
    const qsizetype hidden = map.size() - resolvedRows.size();
    hiddenLabel->setVisible(hidden > 0);
    hiddenLabel->setText(L10n::format(::tr(QStringLiteral("settings.formatting.appMap.hidden")), {qlonglong(hidden)}));
}
