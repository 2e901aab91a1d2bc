#pragma once

#include <QWidget>

#include <optional>

class QLabel;

// The card that carries one setting: a title, an optional explanation and a control.
//
// Without labelWidth the title and description stack on the left and the control sits at the trailing edge;
// with labelWidth the title takes a column of that width, the control follows it and the description is not
// shown. The row takes ownership of the control.
class SettingRow : public QWidget {
    Q_OBJECT
public:
    SettingRow(const QString& title, const std::optional<QString>& description, std::optional<int> labelWidth,
               QWidget* control, QWidget* parent = nullptr);

    QWidget* control() const { return controlWidget; }
    QLabel* titleLabel() const { return titleText; }
    // Absent in the label-column layout and without a description.
    QLabel* descriptionLabel() const { return descriptionText; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* controlWidget;
    QLabel* titleText;
    QLabel* descriptionText = nullptr;
};
