#pragma once

#include <QSize>
#include <QWidget>

// The frameless window of the tray popover. Where a compositing manager draws the screen it keeps a transparent
// margin around its content for a soft shadow; without one it has none, since transparent pixels would be black.
class PopoverWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadowMargin = 16;

    explicit PopoverWindow(QWidget* content);

    // Only while hidden: the margin changes the frame.
    void setShadowed(bool shadowed);
    bool isShadowed() const { return shadowed; }
    int margin() const { return shadowed ? shadowMargin : 0; }
    // The frame that puts the content at contentFrame.
    QRect frameFor(const QRect& contentFrame) const;
    // The content's smallest size: at least its layout's minimum.
    QSize contentMinimumSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* content;
    bool shadowed = false;
};
