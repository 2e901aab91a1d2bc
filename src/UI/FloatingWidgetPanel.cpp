#include "UI/FloatingWidgetPanel.h"

#include "Platform/DisplaySession.h"
#include "Platform/FocusRefusal.h"
#include "Platform/WindowShape.h"
#include "Platform/WorkspacePinning.h"

#include <QTransform>

Qt::WindowFlags FloatingWidgetPanel::windowFlags(bool waylandSession) {
    Qt::WindowFlags flags =
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus;
    if (waylandSession) {
        flags |= Qt::X11BypassWindowManagerHint;
    }
    return flags;
}

FloatingWidgetPanel::FloatingWidgetPanel(const QRect& contentRect)
    : QWidget(nullptr, windowFlags(DisplaySession::isWaylandSession())), pinning(WorkspacePinning::createDefault()),
      focusRefusal(FocusRefusal::createDefault()), shape(WindowShape::createDefault()) {
    setObjectName(QStringLiteral("floatingWidgetPanel"));
    setWindowTitle(QStringLiteral("Quillmic"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setFrame(contentRect);
    shape->onCompositingChanged = [this](bool compositing) {
        applyShape();
        Q_EMIT compositingChanged(compositing);
    };
}

FloatingWidgetPanel::~FloatingWidgetPanel() = default;

void FloatingWidgetPanel::setFrame(const QRect& frame) {
    requestedFrame = frame;
    setGeometry(frame);
}

void FloatingWidgetPanel::orderFront() {
    if (isVisible()) {
        raise();
        return;
    }
    // A notice of the frame the panel had before it was hidden may have overwritten the one set since.
    setGeometry(requestedFrame);
    // The window manager drops a window's states when it is withdrawn: pin it again at every map.
    focusRefusal->refuse(winId());
    pinning->pin(winId(), false);
    show();
    raise();
    pinning->pin(winId(), true);
}

void FloatingWidgetPanel::setContentView(QWidget* view) {
    content = view;
    content->setParent(this);
    content->setGeometry(rect());
    content->show();
}

void FloatingWidgetPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (content) {
        content->setGeometry(rect());
    }
}

void FloatingWidgetPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyShape();
}

void FloatingWidgetPanel::setDrawnRegion(const QRegion& region) {
    if (region == drawn) {
        return;
    }
    drawn = region;
    applyShape();
}

bool FloatingWidgetPanel::isCompositing() const {
    return shape->isCompositing();
}

void FloatingWidgetPanel::applyShape() {
    if (!testAttribute(Qt::WA_WState_Created) || drawn.isEmpty()) {
        return;
    }
    const qreal ratio = devicePixelRatioF();
    const QRegion pixels = ratio == 1 ? drawn : QTransform::fromScale(ratio, ratio).map(drawn);
    QList<QRect> rects;
    for (const QRect& rect : pixels) {
        rects << rect;
    }
    // With a compositor the margin is transparent and shows what is beneath by itself.
    shape->setShape(winId(), shape->isCompositing() ? std::nullopt : std::optional<QList<QRect>>(rects), rects);
}
