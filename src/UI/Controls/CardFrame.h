#pragma once

#include <QColor>
#include <QWidget>

// A plain container drawn as a rounded rectangle with a fill and an optional outline; its children lay out inside.
class CardFrame : public QWidget {
    Q_OBJECT
public:
    explicit CardFrame(QWidget* parent = nullptr);

    void setRadius(qreal radius);
    void setFill(const QColor& color);
    // A width of 0 draws no outline.
    void setStroke(const QColor& color, qreal width);
    // A capsule: the radius follows half the height.
    void setCapsule(bool capsule);

    qreal radius() const { return cornerRadius; }
    QColor fill() const { return fillColor; }
    QColor stroke() const { return strokeColor; }
    qreal strokeWidth() const { return strokeLineWidth; }

    // The one card of the windows (Theme::paintCard), in the scheme of the moment; set fills and outlines are
    // then ignored.
    static CardFrame* card(qreal radius, QWidget* parent = nullptr);
    bool isCard() const { return cardLook; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal cornerRadius = 10;
    QColor fillColor = Qt::transparent;
    QColor strokeColor = Qt::transparent;
    qreal strokeLineWidth = 0;
    bool capsuleShape = false;
    bool cardLook = false;
};
