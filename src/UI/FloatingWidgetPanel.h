#pragma once

#include <QRect>
#include <QWidget>

#include <memory>

class WorkspacePinning;

// The floating widget's window: frameless, translucent, above other windows, on every workspace, and never
// taking the keyboard focus, so the text of a dictation still goes to the application the user is in.
class FloatingWidgetPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingWidgetPanel(const QRect& contentRect);
    ~FloatingWidgetPanel() override;

    // Shows the panel above the others without activating it.
    void orderFront();
    // The content fills the panel and follows its size; the panel owns it.
    void setContentView(QWidget* view);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::unique_ptr<WorkspacePinning> pinning;
    QWidget* content = nullptr;
};
