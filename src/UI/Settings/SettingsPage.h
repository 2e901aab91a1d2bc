#pragma once

#include "UI/Theme.h"

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

// The scrolling page a settings tab lays out on: one column, 24 px apart and inset 24 px on every side,
// closed by a flexible space.
class SettingsPage : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsPage(QWidget* parent = nullptr);

    // Adds a widget or a group at the end of the column, above the closing space.
    void addGroup(QWidget* widget);
    void addGroup(QLayout* layout);
    // The title (title-2, semibold) over its subtitle (subheadline, secondary), 4 px apart.
    void addHeader(const QString& title, const QString& subtitle);

    QVBoxLayout* column() const { return columnLayout; }

    // A label in one of the theme's text styles; wrapping labels grow in height, never get cut.
    static QLabel* text(const QString& text, Theme::Font font, bool secondary = false, bool wrap = false);

private:
    QVBoxLayout* columnLayout;
};
