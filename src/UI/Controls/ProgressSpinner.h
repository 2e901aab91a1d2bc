#pragma once

#include <QTimer>
#include <QWidget>

// A small indeterminate spinner: a ring of fading spokes that turns while it is visible.
class ProgressSpinner : public QWidget {
    Q_OBJECT
public:
    explicit ProgressSpinner(int diameter = 14, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int diameter;
    int step = 0;
    QTimer timer;
};
