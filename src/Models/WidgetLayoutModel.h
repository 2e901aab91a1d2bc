#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariant>

#include <optional>

// The floating widget's two layout flags, set by its controller and drawn by its view, and the geometry rules
// behind them. The rules work in bottom-left coordinates (y grows upwards from the bottom of the main screen),
// the coordinates the stored position is written in; toScreen()/fromScreen() convert at the window boundary.
// A screen is its visible frame; nothing stands for "no screen at all", which skips every clamp.
class WidgetLayoutModel : public QObject {
    Q_OBJECT
public:
    static constexpr QSizeF collapsedSize{100, 100};
    static constexpr QSizeF expandedSize{208, 100};
    // Room left to the screen's right and bottom edges by the default position.
    static constexpr double defaultMargin = 24;
    static constexpr QRectF fallbackScreen{0, 0, 1440, 900};

    explicit WidgetLayoutModel(QObject* parent = nullptr) : QObject(parent) {}

    // The expanded widget grows to the left of its anchor (the view puts the button at the right end).
    bool expandLeft() const { return expandLeftValue; }
    void setExpandLeft(bool value);
    // The view draws its expanded form. A change with an animation time is animated by the view over it.
    bool expanded() const { return expandedValue; }
    void setExpanded(bool value, int animationMs = 0);

    // Where the widget goes when no position is stored: 232 left of the right edge, 24 above the bottom.
    static QPointF defaultAnchor(const std::optional<QRectF>& mainScreen);
    // The stored position, when both keys hold a finite number; otherwise the default anchor.
    static QPointF savedAnchor(const QVariant& leftX, const QVariant& bottomY, const std::optional<QRectF>& mainScreen);
    // origin moved so that a rectangle of that size lies in the screen.
    static QPointF clampedOrigin(QPointF origin, QSizeF size, const std::optional<QRectF>& screen);
    // Whether the expanded widget would run past the screen's right edge if it grew to the right.
    static bool growsLeft(double anchorLeftX, const std::optional<QRectF>& screen);
    // The panel frame for the anchor, collapsed or expanded; when growing left, the right edge stays where the
    // collapsed widget's right edge is.
    static QRectF expansionFrame(bool expanded, bool expandLeft, QPointF anchor, const std::optional<QRectF>& screen);

    // Screen rectangles (Qt's, y downwards) to bottom-left coordinates and back; mainScreen is the full geometry
    // of the main screen in Qt's coordinates.
    static QRectF fromScreen(const QRectF& rect, const QRectF& mainScreen);
    static QRectF toScreen(const QRectF& rect, const QRectF& mainScreen);

Q_SIGNALS:
    void expandLeftChanged(bool value);
    void expandedChanged(bool value, int animationMs);

private:
    bool expandLeftValue = false;
    bool expandedValue = false;
};
