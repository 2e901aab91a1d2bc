#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// The Audio tab's level bar: a faint track and an amber fill as wide as the level, never under a 2-px stub.
class AudioLevelBar : public QWidget {
    Q_OBJECT
public:
    AudioLevelBar(const QColor& color, QWidget* parent = nullptr);

    // Animates the fill to the level (0 to 1) with a short ease-out.
    void setLevel(double level);
    double level() const { return target; }
    // The fill width shown for a level on a bar of a given width.
    static double fillWidth(double barWidth, double level);

    QSize sizeHint() const override { return QSize(200, 8); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color;
    double target = 0;
    double shown = 0;
    QVariantAnimation* animation;
};
