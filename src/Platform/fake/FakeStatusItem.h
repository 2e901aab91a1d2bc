#pragma once

#include "Platform/StatusItem.h"

#include <QList>

// Records the images it is given; tests set its geometry and click it.
class FakeStatusItem : public StatusItem {
    Q_OBJECT
public:
    void setImage(const QImage& image) override { images.append(image); }
    void show() override { shown = true; }
    std::optional<QRect> geometry() const override { return fakeGeometry; }
    void click() { Q_EMIT activated(); }

    QList<QImage> images;
    bool shown = false;
    std::optional<QRect> fakeGeometry;
};
