#pragma once

#include "UI/Controls/SymbolIcon.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

// One grant in the popover's permission list: its symbol, its name, and at the end a green check mark when
// granted or a Grant button that runs the action.
class MenuPermissionRow : public QWidget {
    Q_OBJECT
public:
    MenuPermissionRow(SymbolIcon::Name icon, const QString& title, bool granted, std::function<void()> action,
                      QWidget* parent = nullptr);

    const SymbolIcon::Name icon;
    const QString title;
    bool granted() const { return isGranted; }
    void setGranted(bool value);
    const std::function<void()> action;

protected:
    void changeEvent(QEvent* event) override;

private:
    void paintSymbols();

    bool isGranted;
    QLabel* iconLabel;
    QLabel* grantedMark;
    QPushButton* grantButton;
};
