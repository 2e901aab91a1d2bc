#pragma once

#include <QProcess>
#include <QString>

// One native Wayland window of wayland-recorder, which writes down every character and paste that reaches it;
// it takes the focus when it appears. With `terminal` it pastes with Ctrl+Shift+V as terminals do.
class RecorderWindow {
public:
    RecorderWindow(const QString& folder, const QString& appId, bool terminal);
    ~RecorderWindow();
    RecorderWindow(const RecorderWindow&) = delete;
    RecorderWindow& operator=(const RecorderWindow&) = delete;

    bool waitForFocus();
    QString received() const;
    bool waitForText(const QString& expected, int timeoutMs = 5000);

private:
    QString file;
    QProcess process;
};
