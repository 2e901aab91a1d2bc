#include "UI/Settings/SettingRow.h"

#include "UI/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

SettingRow::SettingRow(const QString& title, const std::optional<QString>& description, std::optional<int> labelWidth,
                       QWidget* control, QWidget* parent)
    : QWidget(parent), controlWidget(control), titleText(new QLabel(title, this)) {
    setObjectName(QStringLiteral("SettingRow"));
    Theme::setFont(titleText, Theme::Font::bodyMedium);
    titleText->setProperty("primary", true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    if (labelWidth) {
        titleText->setFixedWidth(*labelWidth);
        row->addWidget(titleText, 0, Qt::AlignVCenter);
        row->addWidget(control, 0, Qt::AlignVCenter);
        row->addStretch(1);
        return;
    }
    auto* label = new QVBoxLayout;
    label->setSpacing(3);
    label->addWidget(titleText);
    if (description) {
        descriptionText = new QLabel(*description, this);
        descriptionText->setWordWrap(true);
        Theme::setFont(descriptionText, Theme::Font::caption);
        Theme::setSecondary(descriptionText);
        label->addWidget(descriptionText);
    }
    row->addLayout(label, 1);
    row->addSpacing(12);
    row->addWidget(control, 0, Qt::AlignVCenter);
}

void SettingRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Theme::paintCard(painter, rect(), 10, Theme::scheme(palette()));
}
