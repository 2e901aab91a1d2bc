#pragma once

#include <QRect>
#include <QRegion>
#include <QWidget>

#include <memory>

class FocusRefusal;
class WindowShape;
class WorkspacePinning;

// The floating widget's window: frameless, translucent, above other windows, on every workspace, and never
// taking the keyboard focus, so the text of a dictation still goes to the application the user is in.
class FloatingWidgetPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingWidgetPanel(const QRect& contentRect);
    // Through Xwayland the compositor manages a window its own way (sway centres, focuses and keeps it on one
    // workspace); one the window manager does not manage stays where it is put, on every workspace, unfocused.
    static Qt::WindowFlags windowFlags(bool waylandSession);
    ~FloatingWidgetPanel() override;

    // Shows the panel above the others without activating it.
    void orderFront();
    // The frame last asked for, in Qt's screen coordinates. Qt's own geometry follows the window manager's
    // configure notices, which arrive late and may still carry an earlier frame; this one never lags.
    QRect frame() const { return requestedFrame; }
    void setFrame(const QRect& frame);
    // The content fills the panel and follows its size; the panel owns it.
    void setContentView(QWidget* view);
    // What the content draws, in the panel's coordinates: the only part that takes the pointer, and without a
    // compositing manager the only part that shows.
    void setDrawnRegion(const QRegion& region);
    // Whether a compositing manager draws the screen now.
    bool isCompositing() const;

Q_SIGNALS:
    void compositingChanged(bool compositing);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyShape();

    std::unique_ptr<WorkspacePinning> pinning;
    std::unique_ptr<FocusRefusal> focusRefusal;
    std::unique_ptr<WindowShape> shape;
    QRegion drawn;
    QWidget* content = nullptr;
    QRect requestedFrame;
};
