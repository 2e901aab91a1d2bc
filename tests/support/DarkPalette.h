#pragma once

#include <QColor>
#include <QPalette>

// The palette a desktop with a dark colour scheme hands the application: dark surfaces, light text.
inline QPalette darkDesktopPalette(QPalette palette) {
    const QColor text(239, 234, 225);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, QColor(36, 33, 30));
        palette.setColor(group, QPalette::Base, QColor(28, 26, 24));
        palette.setColor(group, QPalette::AlternateBase, QColor(44, 40, 36));
        palette.setColor(group, QPalette::Button, QColor(50, 46, 42));
        palette.setColor(group, QPalette::WindowText, group == QPalette::Disabled ? text.darker(180) : text);
        palette.setColor(group, QPalette::Text, group == QPalette::Disabled ? text.darker(180) : text);
        palette.setColor(group, QPalette::ButtonText, group == QPalette::Disabled ? text.darker(180) : text);
        palette.setColor(group, QPalette::PlaceholderText, text.darker(160));
    }
    return palette;
}
