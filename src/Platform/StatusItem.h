#pragma once

#include <QImage>
#include <QObject>
#include <QRect>

#include <memory>
#include <optional>

// The status item in the desktop's system tray: one image, and a click.
class StatusItem : public QObject {
    Q_OBJECT
public:
    static std::unique_ptr<StatusItem> createDefault();

    using QObject::QObject;
    ~StatusItem() override = default;

    virtual void setImage(const QImage& image) = 0;
    virtual void show() = 0;
    // Where the item is on screen, in global coordinates; nothing when the tray does not say.
    virtual std::optional<QRect> geometry() const = 0;

Q_SIGNALS:
    // A primary click on the item.
    void activated();
};
