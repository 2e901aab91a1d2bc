#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

// A rounded panel behind a group of controls: the window's control background unless a fill is given.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    explicit RoundedBox(qreal radius, std::optional<QColor> fill = std::nullopt, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal radius;
    std::optional<QColor> fill;
};
