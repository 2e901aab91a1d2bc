#include "UI/SettingsView.h"

#include "Services/AudioDeviceService.h"
#include "Services/AudioLevelMonitor.h"
#include "Services/HotkeyManager.h"
#include "Services/L10n.h"
#include "Services/UpdaterService.h"
#include "UI/Controls/AccentGradient.h"
#include "UI/Settings/AboutView.h"
#include "UI/Settings/AudioSettingsView.h"
#include "UI/Settings/FormattingSettingsView.h"
#include "UI/Settings/GeneralSettingsView.h"
#include "UI/Settings/ModelSettingsView.h"
#include "UI/Settings/PermissionsSettingsView.h"
#include "UI/Settings/ShortcutSettingsView.h"
#include "UI/Settings/VocabularySettingsView.h"
#include "UI/Theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

QColor sidebarText() {
    return QColor(239, 234, 225);
}

bool isDark(const QWidget* widget) {
    return Theme::scheme(widget->palette()) == Theme::ColorScheme::dark;
}

// One sidebar entry: symbol and title, a dark pill with the accent marker when selected.
class SidebarRow : public QAbstractButton {
public:
    SidebarRow(const SettingsView::SidebarItem& item, QWidget* parent)
        : QAbstractButton(parent), id(item.id), iconName(item.icon) {
        setText(item.title);
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        Theme::setFont(this, Theme::Font::body);
    }

    const int id;

    QSize sizeHint() const override {
        return QSize(SettingsView::sidebarWidth - 20, std::max(fontMetrics().height(), 20) + 14);
    }

protected:
    // The frame decides which row is checked: a click only asks for the tab.
    void nextCheckState() override {}

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        const bool dark = isDark(this);
        const QRectF bounds = rect();
        if (selected) {
            QPainterPath pill;
            pill.addRoundedRect(bounds, 7, 7);
            painter.fillPath(pill, dark ? Theme::inkSoft() : Theme::ink());
            const QRectF marker(3, (bounds.height() - 16) / 2, 3, 16);
            QPainterPath capsule;
            capsule.addRoundedRect(marker, 1.5, 1.5);
            painter.fillPath(capsule, accentGradient(marker));
        }
        const QColor foreground = selected || dark ? sidebarText() : Theme::ink();
        const QRect iconRect(10, (height() - 16) / 2, 20, 16);
        const QPixmap glyph = Theme::symbol(iconName, 16, foreground, devicePixelRatioF());
        if (!glyph.isNull()) {
            painter.drawPixmap(QRect(iconRect.x() + 2, iconRect.y(), 16, 16), glyph);
        }
        painter.setPen(foreground);
        painter.setFont(font());
        const QRect textRect(iconRect.right() + 1 + 10, 0, width() - iconRect.right() - 1 - 10 - 10, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
    }

private:
    QString iconName;
};

class Sidebar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Theme::surface(Theme::scheme(palette())));
    }
};

} // namespace

QList<SettingsView::SidebarItem> SettingsView::sidebarItems() {
    return {
        {generalTab, ::tr(QStringLiteral("settings.tab.general")), QStringLiteral("preferences-system-symbolic")},
        {formattingTab, ::tr(QStringLiteral("settings.tab.formatting")), QStringLiteral("format-text-rich-symbolic")},
        {modelTab, ::tr(QStringLiteral("settings.tab.model")), QStringLiteral("computer-symbolic")},
        {vocabularyTab, ::tr(QStringLiteral("settings.tab.vocabulary")),
         QStringLiteral("accessories-dictionary-symbolic")},
        {shortcutsTab, ::tr(QStringLiteral("settings.tab.shortcuts")), QStringLiteral("input-keyboard-symbolic")},
        {audioTab, ::tr(QStringLiteral("settings.tab.audio")), QStringLiteral("audio-input-microphone-symbolic")},
        {permissionsTab, ::tr(QStringLiteral("settings.tab.permissions")), QStringLiteral("security-high-symbolic")},
        {aboutTab, ::tr(QStringLiteral("settings.tab.about")), QStringLiteral("help-about-symbolic")},
    };
}

QWidget* SettingsView::makeTabView(int tab, AppState& appState) {
    switch (tab) {
    case modelTab:
        return new ModelSettingsView(appState);
    case vocabularyTab:
        return new VocabularySettingsView(appState);
    case shortcutsTab:
        return new ShortcutSettingsView(appState, HotkeyManager::shared());
    case permissionsTab:
        return new PermissionsSettingsView(appState);
    case aboutTab:
        return new AboutView(UpdaterService::shared());
    case formattingTab:
        return new FormattingSettingsView(appState);
    case audioTab:
        return new AudioSettingsView(appState, AudioDeviceService::availableInputDevices(), new AudioLevelMonitor,
                                     AudioSettingsView::meterAmber());
    default:
        return new GeneralSettingsView(appState);
    }
}

SettingsView::SettingsView(AppState& state, int tab, QWidget* parent)
    : QWidget(parent), appState(state), selectedTabValue(tab), sidebar(new Sidebar(this)), paneHost(new QWidget(this)) {
    setObjectName(QStringLiteral("SettingsView"));
    // The application style sheet paints the pane's surface behind every tab.
    setAttribute(Qt::WA_StyledBackground);
    setMinimumSize(760, 480);

    sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar->setFixedWidth(sidebarWidth);
    auto* rows = new QVBoxLayout(sidebar);
    rows->setContentsMargins(10, 10, 10, 10);
    rows->setSpacing(2);
    for (const SidebarItem& item : sidebarItems()) {
        auto* row = new SidebarRow(item, sidebar);
        row->setObjectName(QStringLiteral("settingsTab%1").arg(item.id));
        connect(row, &QAbstractButton::clicked, this, [this, id = item.id] { setSelectedTab(id); });
        rows->addWidget(row);
    }
    rows->addStretch(1);

    QFrame* divider = Theme::divider(Qt::Vertical, this);
    divider->setObjectName(QStringLiteral("sidebarDivider"));

    paneHost->setObjectName(QStringLiteral("settingsPane"));
    auto* paneLayout = new QVBoxLayout(paneHost);
    paneLayout->setContentsMargins(0, 0, 0, 0);
    paneLayout->setSpacing(0);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(sidebar);
    layout->addWidget(divider);
    layout->addWidget(paneHost, 1);

    showPane();
}

QAbstractButton* SettingsView::sidebarRow(int tab) const {
    return sidebar->findChild<QAbstractButton*>(QStringLiteral("settingsTab%1").arg(tab));
}

void SettingsView::setSelectedTab(int tab) {
    if (tab == selectedTabValue && paneWidget) {
        return;
    }
    selectedTabValue = tab;
    showPane();
    Q_EMIT selectedTabChanged(tab);
}

void SettingsView::showPane() {
    for (auto* row : sidebar->findChildren<QAbstractButton*>()) {
        auto* sidebarRow = static_cast<SidebarRow*>(row);
        sidebarRow->setChecked(sidebarRow->id == selectedTabValue);
    }
    if (paneWidget) {
        // Later, since the old pane may be the sender of what switched tabs.
        paneHost->layout()->removeWidget(paneWidget);
        paneWidget->hide();
        paneWidget->setParent(nullptr);
        paneWidget->deleteLater();
    }
    paneWidget = makeTabView(selectedTabValue, appState);
    paneWidget->setParent(paneHost);
    paneHost->layout()->addWidget(paneWidget);
    paneWidget->show();
}
