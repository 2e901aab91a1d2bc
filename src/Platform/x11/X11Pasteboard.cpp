#include "Platform/x11/X11Pasteboard.h"

#include <QClipboard>
#include <QGuiApplication>

void X11Pasteboard::setString(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QString X11Pasteboard::string() const {
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}
