#pragma once

#include <QAbstractButton>

// The on/off switch of the settings rows: a rounded track, amber when on, with a sliding knob.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(38, 22); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
