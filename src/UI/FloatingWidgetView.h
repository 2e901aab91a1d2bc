#pragma once

#include "Models/TranscriptionState.h"

#include <QColor>
#include <QEasingCurve>
#include <QList>
#include <QMenu>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class QVariantAnimation;
class WidgetLayoutModel;

// The floating widget's content: the amber record button and, while a dictation runs, the dark pill beside it
// with the level meter (recording) or changing glyphs (transcribing, formatting). A click on the button is a
// press of the recording shortcut; a drag anywhere on the body moves the panel through the callbacks.
class FloatingWidgetView : public QWidget {
    Q_OBJECT
public:
    // Sizes in device-independent pixels.
    struct Metrics {
        double capsuleH = 60;
        double micD = 48;
        double glowPad = 20;
        double expandedWidth = 168;
        double dotSize = 6;
        double maxBarH = 34;
        double noiseGate = 0.06;
    };
    enum class Content { none, meter, glyphs };

    FloatingWidgetView(AppState* appState, WidgetLayoutModel* layout, QList<double> levels,
                       std::function<void()> onDrag, std::function<void()> onDragEnded, QColor ink, Metrics metrics,
                       QWidget* parent = nullptr);
    ~FloatingWidgetView() override;

    // Opened by a secondary click anywhere on the widget; not owned.
    void setContextMenu(QMenu* menu) { contextMenu = menu; }

    // The rules the drawing follows.
    static const QString& glyphSet();
    // Four characters drawn independently and uniformly from the glyph set.
    static QString randomGlyphs();
    static double barHeight(double level, const Metrics& metrics);
    // The rolling window: the oldest entry goes, the new level becomes the last (rightmost) bar.
    static QList<double> appendLevel(QList<double> levels, double level);
    // The input level while recording, 0 otherwise.
    static double level(const TranscriptionState& state, float inputLevel);
    static Content content(const TranscriptionState& state);
    // progress runs from 0 (collapsed) to 1 (expanded).
    static QRectF capsuleRect(QSizeF panel, double progress, bool expandLeft, const Metrics& metrics);
    static QRectF micRect(const QRectF& capsule, double progress, bool expandLeft, const Metrics& metrics);
    static QRectF contentRect(const QRectF& mic, Content content, bool expandLeft, const Metrics& metrics);
    // The two animation curves of the widget, as the usual cubic Béziers.
    static QEasingCurve easeInOut();
    static QEasingCurve easeOut();

    // What is drawn now.
    const QList<double>& levels() const { return levelWindow; }
    QString glyphText() const { return glyphs; }
    double expansion() const { return progress; }
    Content shownContent() const { return currentContent; }
    // A press on the body has moved past the drag threshold and not been released yet.
    bool isDragging() const { return dragging; }
    QRectF capsule() const;
    QRectF micButton() const;
    // The button and, while it shows, the pill, as whole pixels of the view.
    QRegion drawnRegion() const;
    // Without a compositing manager the screen shows a pixel's stored colour whatever its alpha, so a
    // half-covered edge pixel shows darkened towards black: then every pixel of the drawn region is opaque in the
    // colour of its part, and the shadows, which could not show, are left out.
    void setOpaqueEdges(bool opaque);
    bool opaqueEdges() const { return opaque; }

Q_SIGNALS:
    // The drawn region differs from the one last painted.
    void drawnRegionChanged(const QRegion& region);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QRegion lastDrawnRegion;
    void toggleRecording();
    void stateChanged();
    void expandedChanged(bool expanded, int animationMs);
    void trackLevel();
    void updateGlyphTimer();
    bool onBody(QPointF point) const;
    void paintWidget(QPainter& painter);
    void paintContent(QPainter& painter, Content content, const QRectF& rect, double opacity);
    void paintSymbol(QPainter& painter, const QRectF& button, bool stop, double opacity);

    QPointer<AppState> appState;
    QPointer<WidgetLayoutModel> layout;
    QList<double> levelWindow;
    std::function<void()> onDrag;
    std::function<void()> onDragEnded;
    QColor ink;
    Metrics metrics;
    QPointer<QMenu> contextMenu;

    double progress = 0;
    QVariantAnimation* expansionAnimation;
    // The state's looks cross-fade: the previous symbol and content fade out while the new ones fade in.
    TranscriptionState shownState;
    Content currentContent = Content::none;
    Content previousContent = Content::none;
    bool previousStop = false;
    double stateFade = 1;
    QVariantAnimation* stateAnimation;
    // Bars ease from the heights they had to the new window's.
    QList<double> barsFrom;
    double barsFade = 1;
    QVariantAnimation* barsAnimation;
    std::optional<double> lastLevel;
    QString glyphs;
    QTimer glyphTimer;

    std::optional<QPointF> pressPosition;
    bool pressOnButton = false;
    bool dragging = false;
    bool opaque = false;
};
