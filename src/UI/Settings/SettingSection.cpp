#include "UI/Settings/SettingSection.h"

#include "UI/Theme.h"

#include <QLabel>
#include <QVBoxLayout>

SettingSection::SettingSection(const QString& title, const std::optional<QString>& footnote,
                               const QList<QWidget*>& content, QWidget* parent)
    : QWidget(parent), titleText(new QLabel(title, this)), contentLayout(new QVBoxLayout) {
    setObjectName(QStringLiteral("SettingSection"));
    Theme::setFont(titleText, Theme::Font::headline);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(titleText);
    contentLayout->setSpacing(8);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : content) {
        contentLayout->addWidget(widget);
    }
    column->addLayout(contentLayout);
    if (footnote) {
        footnoteText = new QLabel(*footnote, this);
        footnoteText->setWordWrap(true);
        Theme::setFont(footnoteText, Theme::Font::caption);
        Theme::setSecondary(footnoteText);
        column->addWidget(footnoteText);
    }
}

void SettingSection::addContent(QWidget* widget) {
    contentLayout->addWidget(widget);
}
