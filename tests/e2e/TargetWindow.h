#pragma once

#include <QByteArray>
#include <QLineEdit>
#include <QString>
#include <QWidget>

// A plain window with one text field: whatever the app pastes or types into the focused field lands here. With a
// window class it carries that class in WM_CLASS, so a desktop entry naming it makes the window an application.
class TargetWindow : public QWidget {
public:
    explicit TargetWindow(const QByteArray& windowClass = {});

    // Shows the window and waits until its field holds the keyboard focus; false after about half a minute.
    bool focusField();
    QString text() const { return field.text(); }
    void clear() { field.clear(); }

private:
    QLineEdit field;
};
