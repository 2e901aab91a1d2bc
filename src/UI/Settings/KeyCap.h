#pragma once

#include <QLabel>

// One key of a shortcut, drawn as a raised key cap.
class KeyCap : public QLabel {
    Q_OBJECT
public:
    explicit KeyCap(const QString& key, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
