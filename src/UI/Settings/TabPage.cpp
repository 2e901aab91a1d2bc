#include "UI/Settings/TabPage.h"

#include "UI/Typography.h"

#include <QLabel>
#include <QVBoxLayout>

TabPage::TabPage(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("tabPageContent"));
    columnLayout = new QVBoxLayout(content);
    columnLayout->setContentsMargins(24, 24, 24, 24);
    columnLayout->setSpacing(24);
    columnLayout->addStretch(1);
    setWidget(content);
    // The page shows the window's own background, like the pane around it.
    viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
}

void TabPage::addGroup(QWidget* widget) {
    columnLayout->insertWidget(columnLayout->count() - 1, widget);
}

void TabPage::addGroup(QLayout* layout) {
    columnLayout->insertLayout(columnLayout->count() - 1, layout);
}

void TabPage::addHeader(const QString& title, const QString& subtitle) {
    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(Typography::label(title, Typography::Style::title2));
    header->addWidget(Typography::label(subtitle, Typography::Style::subheadline, Typography::Foreground::secondary));
    addGroup(header);
}
