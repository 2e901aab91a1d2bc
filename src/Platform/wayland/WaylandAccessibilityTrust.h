#pragma once

#include "Platform/AccessibilityTrust.h"

#include <QStringList>

#include <optional>

// On a Wayland session Quillmic types through the compositor's virtual keyboard; the grant is the compositor
// offering it to us. The answer of a compositor does not change while it runs, so it is asked once.
class WaylandAccessibilityTrust : public AccessibilityTrust {
public:
    // Empty when the interfaces allow typing, else what is missing; connected is false without a compositor.
    static QString missingFor(bool connected, const QStringList& interfaces);

    bool isProcessTrusted() override { return missingReason().isEmpty(); }
    QString missingReason() override;

private:
    std::optional<QStringList> interfaces;
};
