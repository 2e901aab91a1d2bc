#pragma once

#include "Platform/Pasteboard.h"

// The CLIPBOARD selection through QClipboard. Quillmic owns the selection after a write and serves it to
// the pasting application from the main thread's event loop for as long as it runs.
class X11Pasteboard : public Pasteboard {
public:
    void setString(const QString& text) override;
    QString string() const override;
};
