#include "UI/Settings/InstructionRow.h"

#include "UI/Settings/SettingsPage.h"
#include "UI/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

class NumberBadge : public QWidget {
public:
    NumberBadge(int number, QWidget* parent) : QWidget(parent), number(number) {
        setObjectName(QStringLiteral("stepNumber"));
        setFixedSize(24, 24);
        Theme::setFont(this, Theme::Font::captionBold);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accent());
        painter.drawEllipse(rect());
        painter.setPen(Qt::white);
        painter.setFont(font());
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number));
    }

private:
    int number;
};

} // namespace

InstructionRow::InstructionRow(int number, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new NumberBadge(number, this), 0, Qt::AlignVCenter);
    QLabel* label = SettingsPage::text(text, Theme::Font::body, false, true);
    row->addWidget(label, 1);
}
