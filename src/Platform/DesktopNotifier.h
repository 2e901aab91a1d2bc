#pragma once

#include <QString>

#include <memory>

// A message to the user outside the app's own windows: the desktop's notification bubble.
class DesktopNotifier {
public:
    virtual ~DesktopNotifier() = default;
    static std::unique_ptr<DesktopNotifier> createDefault();

    // Returns at once; a desktop without a notification service shows nothing.
    virtual void notify(const QString& summary, const QString& body) = 0;
};
