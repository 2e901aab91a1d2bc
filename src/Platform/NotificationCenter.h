#pragma once

#include <QObject>
#include <QString>

// In-process notifications with plain string names and no object ("ShowSettings", "ShowOnboarding").
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    static NotificationCenter& defaultCenter();
    void post(const QString& name);

Q_SIGNALS:
    void posted(const QString& name);
};
