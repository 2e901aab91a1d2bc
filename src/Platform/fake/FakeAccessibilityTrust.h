#pragma once

#include "Platform/AccessibilityTrust.h"

// A trust answer that tests set.
class FakeAccessibilityTrust : public AccessibilityTrust {
public:
    explicit FakeAccessibilityTrust(bool trusted = true) : trusted(trusted) {}
    bool isProcessTrusted() override {
        ++checks;
        return trusted;
    }
    QString missingReason() override { return trusted ? QString() : reason; }

    bool trusted;
    QString reason = QStringLiteral("test session without access");
    int checks = 0;
};
