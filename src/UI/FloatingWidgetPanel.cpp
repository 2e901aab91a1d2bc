#include "UI/FloatingWidgetPanel.h"

#include "Platform/WorkspacePinning.h"

FloatingWidgetPanel::FloatingWidgetPanel(const QRect& contentRect)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      pinning(WorkspacePinning::createDefault()) {
    setObjectName(QStringLiteral("floatingWidgetPanel"));
    setWindowTitle(QStringLiteral("Quillmic"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setFrame(contentRect);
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
