#pragma once

#include "Services/UpdateCheckResult.h"

#include <QDialog>

// The answer of a user-initiated update check: up to date, a newer release with its release notes and a button
// that opens its download page in the browser, or why the check failed. Deletes itself when closed.
class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(const UpdateCheckResult& result, QWidget* parent = nullptr);

    const UpdateCheckResult result;
};
