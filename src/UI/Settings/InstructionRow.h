#pragma once

#include <QWidget>

// A numbered step: the number in an accent circle, then the text.
class InstructionRow : public QWidget {
    Q_OBJECT
public:
    InstructionRow(int number, const QString& text, QWidget* parent = nullptr);
};
