#include "UI/FloatingWidgetView.h"

#include "App/AppState.h"
#include "Coordinators/TranscriptionCoordinator.h"
#include "Models/WidgetLayoutModel.h"
#include "UI/Controls/AccentGradient.h"
#include "UI/Controls/SoftShadow.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr int stateAnimationMs = 200;
constexpr int barsAnimationMs = 100;
constexpr int glyphIntervalMs = 80;
constexpr double rowSpacing = 14;
constexpr double expandedRowMargin = 8;
constexpr double barSpacing = 7;
constexpr QSizeF meterFrame{64, 0};
constexpr QSizeF glyphFrame{68, 0};
constexpr double dragDistance = 4;
constexpr double symbolSize = 19;
constexpr double glyphFontSize = 18;

QPainterPath capsulePath(const QRectF& rect) {
    QPainterPath path;
    const double radius = std::min(rect.width(), rect.height()) / 2;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QVariantAnimation* makeAnimation(QObject* parent, int durationMs, const QEasingCurve& curve,
                                 std::function<void(double)> apply) {
    auto* animation = new QVariantAnimation(parent);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QVariantAnimation::valueChanged, parent,
                     [apply = std::move(apply)](const QVariant& value) { apply(value.toDouble()); });
    return animation;
}

} // namespace

FloatingWidgetView::FloatingWidgetView(AppState* state, WidgetLayoutModel* layoutModel, QList<double> levels,
                                       std::function<void()> dragMoved, std::function<void()> dragEnded,
                                       QColor inkColour, Metrics sizes, QWidget* parent)
    : QWidget(parent), appState(state), layout(layoutModel), levelWindow(std::move(levels)),
      onDrag(std::move(dragMoved)), onDragEnded(std::move(dragEnded)), ink(inkColour), metrics(sizes) {
    setObjectName(QStringLiteral("floatingWidgetView"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(false);
    barsFrom = levelWindow;

    expansionAnimation = makeAnimation(this, 0, easeInOut(), [this](double value) {
        progress = value;
        updateGlyphTimer();
        update();
    });
    stateAnimation = makeAnimation(this, stateAnimationMs, easeInOut(), [this](double value) {
        stateFade = value;
        update();
    });
    barsAnimation = makeAnimation(this, barsAnimationMs, easeOut(), [this](double value) {
        barsFade = value;
        update();
    });
    glyphTimer.setInterval(glyphIntervalMs);
    connect(&glyphTimer, &QTimer::timeout, this, [this] {
        glyphs = randomGlyphs();
        update();
    });

    if (layout) {
        progress = layout->expanded() ? 1 : 0;
        connect(layout, &WidgetLayoutModel::expandedChanged, this, &FloatingWidgetView::expandedChanged);
        connect(layout, &WidgetLayoutModel::expandLeftChanged, this, [this] { update(); });
    }
    if (appState) {
        shownState = appState->transcriptionState();
        currentContent = content(shownState);
        previousContent = currentContent;
        previousStop = shownState.isRecording();
        connect(appState, &AppState::transcriptionStateChanged, this, &FloatingWidgetView::stateChanged);
        connect(appState, &AppState::inputLevelChanged, this, &FloatingWidgetView::trackLevel);
    }
    glyphs = randomGlyphs();
    trackLevel();
    updateGlyphTimer();
}

FloatingWidgetView::~FloatingWidgetView() = default;

const QString& FloatingWidgetView::glyphSet() {
    static const QString set = QStringLiteral("アカサタナ日本語文字音声漢中カキクケコ");
    return set;
}

QString FloatingWidgetView::randomGlyphs() {
    const QString& set = glyphSet();
    QString text;
    for (int i = 0; i < 4; ++i) {
        text += set.at(static_cast<qsizetype>(QRandomGenerator::system()->bounded(static_cast<quint32>(set.size()))));
    }
    return text;
}

double FloatingWidgetView::barHeight(double level, const Metrics& m) {
    return m.dotSize + std::max(0.0, (level - m.noiseGate) / (1 - m.noiseGate)) * (m.maxBarH - m.dotSize);
}

QList<double> FloatingWidgetView::appendLevel(QList<double> levels, double level) {
    if (!levels.isEmpty()) {
        levels.removeFirst();
    }
    levels.append(level);
    return levels;
}

double FloatingWidgetView::level(const TranscriptionState& state, float inputLevel) {
    return state.isRecording() ? static_cast<double>(inputLevel) : 0.0;
}

FloatingWidgetView::Content FloatingWidgetView::content(const TranscriptionState& state) {
    switch (state.kind()) {
    case TranscriptionState::Kind::Recording:
        return Content::meter;
    case TranscriptionState::Kind::Transcribing:
    case TranscriptionState::Kind::Formatting:
        return Content::glyphs;
    case TranscriptionState::Kind::Idle:
    case TranscriptionState::Kind::Error:
        break;
    }
    return Content::none;
}

QRectF FloatingWidgetView::capsuleRect(QSizeF panel, double t, bool expandLeft, const Metrics& m) {
    const double width = m.capsuleH + (m.expandedWidth - m.capsuleH) * t;
    const double x = expandLeft ? panel.width() - m.glowPad - width : m.glowPad;
    return {x, panel.height() - m.glowPad - m.capsuleH, width, m.capsuleH};
}

QRectF FloatingWidgetView::micRect(const QRectF& capsule, double t, bool expandLeft, const Metrics& m) {
    // Centred in the collapsed body, at the row's margin from its end in the expanded one.
    const double inset = (m.capsuleH - m.micD) / 2 * (1 - t) + expandedRowMargin * t;
    const double x = expandLeft ? capsule.right() - inset - m.micD : capsule.left() + inset;
    return {x, capsule.center().y() - m.micD / 2, m.micD, m.micD};
}

QRectF FloatingWidgetView::contentRect(const QRectF& mic, Content content, bool expandLeft, const Metrics& m) {
    const double width = content == Content::glyphs ? glyphFrame.width() : meterFrame.width();
    const double x = expandLeft ? mic.left() - rowSpacing - width : mic.right() + rowSpacing;
    return {x, mic.center().y() - m.capsuleH / 2, width, m.capsuleH};
}

QEasingCurve FloatingWidgetView::easeInOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QEasingCurve FloatingWidgetView::easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

QRectF FloatingWidgetView::capsule() const {
    return capsuleRect(size(), progress, layout && layout->expandLeft(), metrics);
}

QRectF FloatingWidgetView::micButton() const {
    return micRect(capsule(), progress, layout && layout->expandLeft(), metrics);
}

QRegion FloatingWidgetView::drawnRegion() const {
    QPainterPath drawn;
    drawn.addEllipse(micButton());
    if (progress > 0) {
        drawn.addPath(capsulePath(capsule()));
    }
    return QRegion(drawn.toFillPolygon().toPolygon(), Qt::WindingFill);
}

void FloatingWidgetView::toggleRecording() {
    // A task of its own, as for a press of the shortcut: the coordinator decides what the press means.
    QTimer::singleShot(0, this, [state = appState] {
        if (state && state->coordinator()) {
            state->coordinator()->handleHotkeyPressed();
        }
    });
}

void FloatingWidgetView::stateChanged() {
    if (!appState) {
        return;
    }
    const TranscriptionState state = appState->transcriptionState();
    const bool recordingChanged = state.isRecording() != shownState.isRecording();
    const bool workingChanged = (content(state) == Content::glyphs) != (content(shownState) == Content::glyphs);
    if (recordingChanged || workingChanged) {
        previousContent = currentContent;
        previousStop = shownState.isRecording();
        stateFade = 0;
        stateAnimation->stop();
        stateAnimation->setStartValue(0.0);
        stateAnimation->setEndValue(1.0);
        stateAnimation->start();
    }
    shownState = state;
    currentContent = content(state);
    if (currentContent == Content::glyphs && previousContent != Content::glyphs) {
        glyphs = randomGlyphs();
    }
    trackLevel();
    updateGlyphTimer();
    update();
}

void FloatingWidgetView::expandedChanged(bool expanded, int animationMs) {
    expansionAnimation->stop();
    const double target = expanded ? 1 : 0;
    if (animationMs <= 0) {
        progress = target;
        update();
    } else {
        expansionAnimation->setDuration(animationMs);
        expansionAnimation->setStartValue(progress);
        expansionAnimation->setEndValue(target);
        expansionAnimation->start();
    }
    trackLevel();
    updateGlyphTimer();
}

void FloatingWidgetView::trackLevel() {
    const bool meterShown = layout && layout->expanded() && appState && appState->transcriptionState().isRecording();
    if (!meterShown) {
        lastLevel.reset();
        return;
    }
    const double value = level(appState->transcriptionState(), appState->inputLevel());
    // The value the meter finds when it comes on screen is its starting point, not a change.
    if (!lastLevel) {
        lastLevel = value;
        return;
    }
    if (value == *lastLevel) {
        return;
    }
    lastLevel = value;
    QList<double> from;
    for (qsizetype i = 0; i < levelWindow.size(); ++i) {
        const double old = i < barsFrom.size() ? barsFrom[i] : 0;
        from.append(old + (levelWindow[i] - old) * barsFade);
    }
    // Each bar eases from the height it has now to its entry in the new window.
    barsFrom = from;
    levelWindow = appendLevel(levelWindow, value);
    barsFade = 0;
    barsAnimation->stop();
    barsAnimation->setStartValue(0.0);
    barsAnimation->setEndValue(1.0);
    barsAnimation->start();
}

void FloatingWidgetView::updateGlyphTimer() {
    const bool shown = currentContent == Content::glyphs && progress > 0;
    if (shown && !glyphTimer.isActive()) {
        glyphTimer.start();
    } else if (!shown) {
        glyphTimer.stop();
    }
}

bool FloatingWidgetView::onBody(QPointF point) const {
    return capsulePath(capsule()).contains(point);
}

void FloatingWidgetView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !onBody(event->position())) {
        event->ignore();
        return;
    }
    pressPosition = event->globalPosition();
    pressOnButton = capsulePath(micButton()).contains(event->position());
    dragging = false;
    update();
}

void FloatingWidgetView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressPosition) {
        return;
    }
    if (!dragging) {
        const QPointF moved = event->globalPosition() - *pressPosition;
        if (std::hypot(moved.x(), moved.y()) < dragDistance) {
            return;
        }
        dragging = true;
        update();
    }
    if (onDrag) {
        onDrag();
    }
}

void FloatingWidgetView::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressPosition || event->button() != Qt::LeftButton) {
        return;
    }
    const bool wasDragging = dragging;
    const bool click = pressOnButton && !dragging && capsulePath(micButton()).contains(event->position());
    pressPosition.reset();
    pressOnButton = false;
    dragging = false;
    update();
    // A drag that ends on the button moves the widget; it is not also a click.
    if (wasDragging) {
        if (onDragEnded) {
            onDragEnded();
        }
    } else if (click) {
        toggleRecording();
    }
}

void FloatingWidgetView::contextMenuEvent(QContextMenuEvent* event) {
    if (contextMenu) {
        contextMenu->popup(event->globalPos());
    }
}

void FloatingWidgetView::setOpaqueEdges(bool opaqueEdges) {
    if (opaque != opaqueEdges) {
        opaque = opaqueEdges;
        update();
    }
}

void FloatingWidgetView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintWidget(painter);

    const QRegion region = drawnRegion();
    if (region != lastDrawnRegion) {
        lastDrawnRegion = region;
        emit drawnRegionChanged(region);
    }
}

void FloatingWidgetView::paintWidget(QPainter& painter) {
    const double dpr = devicePixelRatioF();
    const bool expandLeft = layout && layout->expandLeft();
    const QRectF body = capsule();
    const bool shadows = !opaque;
    if (opaque) {
        // Every pixel the shape lets through first gets the opaque fill of the part it belongs to, the pill over
        // the button; the antialiased drawing then blends its edges against that fill instead of nothing.
        QPainterPath button;
        button.addEllipse(micButton());
        for (const QRect& pixels : QRegion(button.toFillPolygon().toPolygon(), Qt::WindingFill)) {
            painter.fillRect(pixels, accentGradient(micButton()));
        }
        if (progress > 0) {
            for (const QRect& pixels : QRegion(capsulePath(body).toFillPolygon().toPolygon(), Qt::WindingFill)) {
                painter.fillRect(pixels, ink);
            }
        }
    }
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    if (progress > 0) {
        const QPainterPath pill = capsulePath(body);
        painter.save();
        painter.setOpacity(progress);
        if (shadows) {
            SoftShadow::paint(painter, pill, 0.35, 8, QPointF(0, 2), dpr);
        }
        QColor fill = Theme::ink();
        fill.setAlphaF(0.95f);
        painter.fillPath(pill, fill);
        painter.setPen(QPen(QColor(255, 255, 255, qRound(255 * 0.1)), 1));
        painter.drawPath(capsulePath(body.adjusted(0.5, 0.5, -0.5, -0.5)));
        painter.restore();

        const QRectF mic = micRect(body, progress, expandLeft, metrics);
        if (stateFade < 1 && previousContent != Content::none) {
            paintContent(painter, previousContent, contentRect(mic, previousContent, expandLeft, metrics),
                         progress * (1 - stateFade));
        }
        if (currentContent != Content::none) {
            paintContent(painter, currentContent, contentRect(mic, currentContent, expandLeft, metrics),
                         progress * stateFade);
        }
    }

    const QRectF mic = micRect(body, progress, expandLeft, metrics);
    painter.save();
    // The plain button style: dimmed while held down.
    if (pressOnButton && !dragging) {
        painter.setOpacity(0.75);
    }
    QPainterPath circle;
    circle.addEllipse(mic);
    if (shadows) {
        SoftShadow::paint(painter, circle, 0.28, 5, QPointF(0, 1), dpr);
    }
    painter.fillPath(circle, accentGradient(mic));
    const bool stop = shownState.isRecording();
    if (stateFade < 1 && previousStop != stop) {
        paintSymbol(painter, mic, previousStop, 1 - stateFade);
        paintSymbol(painter, mic, stop, stateFade);
    } else {
        paintSymbol(painter, mic, stop, 1);
    }
    painter.restore();
}

void FloatingWidgetView::paintContent(QPainter& painter, Content kind, const QRectF& rect, double opacity) {
    if (opacity <= 0) {
        return;
    }
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    if (kind == Content::meter) {
        const qsizetype count = levelWindow.size();
        const double total = static_cast<double>(count) * metrics.dotSize + static_cast<double>(count - 1) * barSpacing;
        double x = rect.center().x() - total / 2;
        for (qsizetype i = 0; i < count; ++i) {
            const double from = i < barsFrom.size() ? barsFrom[i] : 0;
            const double shown = from + (levelWindow[i] - from) * barsFade;
            const double height = barHeight(shown, metrics);
            const QRectF bar(x, rect.center().y() - height / 2, metrics.dotSize, height);
            painter.fillPath(capsulePath(bar), accentGradient(bar));
            x += metrics.dotSize + barSpacing;
        }
    } else if (kind == Content::glyphs) {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(static_cast<int>(glyphFontSize));
        font.setWeight(QFont::DemiBold);
        font.setStyleHint(QFont::Monospace);
        QPainterPath text;
        text.addText(0, 0, font, glyphs);
        const QRectF bounds = text.boundingRect();
        const QFontMetricsF fontMetrics(font);
        // Centred on the frame by the text's advance and the font's line, as a label would be.
        const double width = fontMetrics.horizontalAdvance(glyphs);
        const QPointF origin(rect.center().x() - width / 2,
                             rect.center().y() + (fontMetrics.ascent() - fontMetrics.descent()) / 2);
        text.translate(origin);
        painter.fillPath(text, accentGradient(bounds.translated(origin)));
    }
    painter.restore();
}

void FloatingWidgetView::paintSymbol(QPainter& painter, const QRectF& button, bool stop, double opacity) {
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    const QPointF centre = button.center();
    if (stop) {
        const double side = symbolSize * 0.74;
        const QRectF square(centre.x() - side / 2, centre.y() - side / 2, side, side);
        QPainterPath path;
        path.addRoundedRect(square, side * 0.2, side * 0.2);
        painter.fillPath(path, ink);
    } else {
        // A microphone, about a symbol's height: the head, the cradle around its lower half, the stem and foot.
        const double height = symbolSize;
        const double top = centre.y() - height / 2;
        const QRectF head(centre.x() - height * 0.21, top, height * 0.42, height * 0.62);
        QPainterPath headPath;
        headPath.addRoundedRect(head, head.width() / 2, head.width() / 2);
        painter.fillPath(headPath, ink);
        const double stroke = height * 0.115;
        QPen pen(ink, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const QRectF cradle(centre.x() - height * 0.34, top + height * 0.16, height * 0.68, height * 0.62);
        painter.drawArc(cradle, 0, -180 * 16);
        const double stemTop = cradle.bottom();
        const double foot = top + height - stroke / 2;
        painter.drawLine(QPointF(centre.x(), stemTop), QPointF(centre.x(), foot));
        painter.drawLine(QPointF(centre.x() - height * 0.2, foot), QPointF(centre.x() + height * 0.2, foot));
    }
    painter.restore();
}
