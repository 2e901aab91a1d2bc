#pragma once

// Reads what the X server itself holds about windows (geometry, properties, focus, pixels) and drives the
// pointer and keys through the test extension, on a connection of its own, as another client on the desktop
// would. Its header leaves Xlib out, so Qt headers may come after it.

#include "Platform/x11/X11Display.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class X11WindowProbe {
public:
    bool isOpen() const { return display.isOpen(); }

    // Position on the root window and size, as the server has them now; empty for a window that is gone.
    QRect geometry(unsigned long window);
    bool isViewable(unsigned long window);
    // A 32-bit property (CARDINAL, ATOM, WINDOW) as a list of values.
    QList<unsigned long> property(unsigned long window, const char* name);
    bool hasAtom(unsigned long window, const char* property, const char* atomName);
    unsigned long activeWindow();
    // Whether the window manager lists the atom in _NET_SUPPORTED.
    bool supports(const char* atomName);
    // Whether some client owns the selection, as a compositing manager owns _NET_WM_CM_S0.
    bool selectionOwned(const char* selection);
    std::optional<qint64> pid(unsigned long window);
    // The window manager's managed windows, oldest first.
    QList<unsigned long> clientList();
    // The managed window of that process with that title, or 0.
    unsigned long findClient(qint64 processId, const QString& title);
    // The viewable top-level window of that process with that title, managed or not, or 0; with a window manager
    // that does not reparent (sway's), the root's own children.
    unsigned long findTopLevel(qint64 processId, const QString& title);
    // Whether the window manager leaves the window alone (override-redirect).
    bool isUnmanaged(unsigned long window);
    // Whether a managed window of that process with that title and size is viewable.
    bool showsClient(qint64 processId, const QString& title, QSize size);
    QString name(unsigned long window);
    // WM_HINTS' input field: whether the window asks the window manager for the keyboard focus.
    std::optional<bool> inputHint(unsigned long window);
    // The CLIPBOARD selection's text as its owner hands it over (UTF8_STRING); nothing when no owner answers in time.
    std::optional<QString> clipboardText();
    // The window's own pixels as the server holds them, alpha included for a 32-bit window.
    QImage grab(unsigned long window);
    // What the screen shows there; composited only with a compositor running.
    QColor screenPixel(QPoint at);
    // What the screen shows in a region of the root window, opaque.
    QImage screenImage(const QRect& region);
    // The window's bounding region as the Shape extension holds it: one rectangle of its size when unshaped.
    QList<QRect> boundingShape(unsigned long window);

    void movePointer(QPoint to);
    // Button 1 is the left one, 3 the right one.
    void button(bool down, unsigned int number = 1);
    void click(QPoint at, unsigned int number = 1);
    // Presses and releases the key of that keysym.
    void key(unsigned long keysym);
    // Presses the keys of the keysyms in order, then releases them in the reverse order, as a person holds
    // modifiers around a key.
    void chord(const QList<unsigned long>& keysyms);

private:
    X11Display display;
};
