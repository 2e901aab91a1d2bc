#pragma once

#include <QString>

#include <memory>

// Whether this session lets Quillmic watch global keys and post key events into other applications.
class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    static std::unique_ptr<AccessibilityTrust> createDefault();

    virtual bool isProcessTrusted() = 0;
    // What is missing, for the explanation shown to the user; empty when trusted.
    virtual QString missingReason() = 0;
    // Opens the desktop's own dialog that gives the grant; false where the desktop has none, and our explanation
    // is the way.
    virtual bool requestGrant() { return false; }

    // Whether this session's grant is the desktop portal's remote control of the keyboard.
    static bool sessionGrantsThroughPortal();
};
