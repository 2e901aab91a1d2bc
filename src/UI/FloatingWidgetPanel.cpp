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
    setGeometry(contentRect);
}

FloatingWidgetPanel::~FloatingWidgetPanel() = default;

void FloatingWidgetPanel::orderFront() {
    if (isVisible()) {
        raise();
        return;
    }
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
