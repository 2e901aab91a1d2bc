#pragma once

#include <QScrollArea>

class QLayout;
class QVBoxLayout;

// The scrolling page the Model, Vocabulary and Formatting tabs lay out on: one column, 24 px apart and inset 24 px on
// every side, closed by a flexible space.
class TabPage : public QScrollArea {
    Q_OBJECT
public:
    explicit TabPage(QWidget* parent = nullptr);

    // Adds a widget or a group at the end of the column, above the closing space.
    void addGroup(QWidget* widget);
    void addGroup(QLayout* layout);
    // The title (title-2, semibold) over its subtitle (subheadline, secondary), 4 px apart.
    void addHeader(const QString& title, const QString& subtitle);

    QVBoxLayout* column() const { return columnLayout; }

private:
    QVBoxLayout* columnLayout;
};
