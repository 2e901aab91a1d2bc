#include "UI/Settings/SettingsPage.h"

#include "UI/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

SettingsPage::SettingsPage(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsPageContent"));
    columnLayout = new QVBoxLayout(content);
    columnLayout->setContentsMargins(24, 24, 24, 24);
    columnLayout->setSpacing(24);
    columnLayout->addStretch(1);
    setWidget(content);
    // The page shows the window's own background, like the pane around it.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
}

void SettingsPage::addGroup(QWidget* widget) {
    columnLayout->insertWidget(columnLayout->count() - 1, widget);
}

void SettingsPage::addGroup(QLayout* layout) {
    columnLayout->insertLayout(columnLayout->count() - 1, layout);
}

void SettingsPage::addHeader(const QString& title, const QString& subtitle) {
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(text(title, Theme::Font::title2));
    header->addWidget(text(subtitle, Theme::Font::subheadline, true, true));
    addGroup(header);
}

QLabel* SettingsPage::text(const QString& value, Theme::Font font, bool secondary, bool wrap) {
    auto* label = new QLabel(value);
    Theme::setFont(label, font);
    if (secondary) {
        Theme::setSecondary(label);
    }
    label->setWordWrap(wrap);
    return label;
}
