#include "UI/PopoverWindow.h"

#include "UI/Controls/SoftShadow.h"

#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

PopoverWindow::PopoverWindow(QWidget* root) : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), content(root) {
    setObjectName(QStringLiteral("popoverWindow"));
    // Made translucent once, since a window's visual is chosen when it is made; without a compositor there is
    // no margin, and the content covers every pixel.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // Taller than asked when the column needs it, also while it is open.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
}

void PopoverWindow::setShadowed(bool value) {
    if (value == shadowed || isVisible()) {
        return;
    }
    shadowed = value;
    layout()->setContentsMargins(margin(), margin(), margin(), margin());
    // Now, not from the event loop: the window's minimum size follows the margin before the frame is set.
    layout()->activate();
}

QRect PopoverWindow::frameFor(const QRect& contentFrame) const {
    return contentFrame.adjusted(-margin(), -margin(), margin(), margin());
}

QSize PopoverWindow::contentMinimumSize() const {
    return minimumSizeHint() - QSize(2 * margin(), 2 * margin());
}

void PopoverWindow::paintEvent(QPaintEvent*) {
    if (!shadowed) {
        return;
    }
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath body;
    body.addRect(QRectF(content->geometry()));
    SoftShadow::paint(painter, body, 0.3, 10, QPointF(0, 3), devicePixelRatioF());
}
