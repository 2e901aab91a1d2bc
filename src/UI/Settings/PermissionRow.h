#pragma once

#include <QColor>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// One grant of the Permissions tab: a tinted icon tile, title and description, then "Granted" or a Grant button.
class PermissionRow : public QWidget {
    Q_OBJECT
public:
    PermissionRow(const QString& icon, const QColor& iconColor, const QString& title, const QString& description,
                  bool isGranted, std::function<void()> action, QWidget* parent = nullptr);

    bool isGranted() const { return granted; }
    void setGranted(bool isGranted);

    QPushButton* grantButton() const { return grant; }
    QWidget* grantedLabel() const { return grantedBadge; }

private:
    bool granted;
    QPushButton* grant;
    QWidget* grantedBadge;
};
