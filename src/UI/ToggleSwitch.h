#pragma once

#include <QAbstractButton>

// A switch-style toggle: a capsule track, amber when on, with a round knob. Checkable; toggled by a click or
// the space key like any button.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
