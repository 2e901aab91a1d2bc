#pragma once

#include <QList>
#include <QRectF>
#include <QWidget>

class QPainter;

// The bar logo: rounded vertical bars of different heights, each filled with the accent gradient in its own
// bounds. Decoration only: it reads nothing to assistive technologies.
class WaveMark : public QWidget {
    Q_OBJECT
public:
    // levels: one bar per entry, left to right, its height as a fraction of height (not clamped).
    WaveMark(QList<qreal> levels, qreal barWidth, qreal height, QWidget* parent = nullptr);

    // The bars' rectangles in a frame height points high whose left edge is x = 0 and whose vertical centre is
    // height / 2: bars barWidth wide, max(barWidth, height × level) high, centred, 0.72 × barWidth apart.
    static QList<QRectF> barRects(const QList<qreal>& levels, qreal barWidth, qreal height);
    // The strip's width: the bars and the spacing between them.
    static qreal stripWidth(qsizetype barCount, qreal barWidth);
    // Draws the mark centred on center.
    static void paint(QPainter& painter, const QPointF& center, const QList<qreal>& levels, qreal barWidth,
                      qreal height);

    QSize sizeHint() const override;

    const QList<qreal> levels;
    const qreal barWidth;
    const qreal height;

protected:
    void paintEvent(QPaintEvent* event) override;
};
