#include "UI/PermissionHelpWindow.h"

#include "Platform/DisplaySession.h"

#include <QCursor>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

namespace {
QPointer<PermissionHelpWindow> lastWindow;
} // namespace

PermissionHelpWindow* PermissionHelpWindow::present(PermissionsService::Grant grant, const QString& missing) {
    if (!lastWindow) {
        lastWindow = new PermissionHelpWindow;
    }
    lastWindow->showGrant(grant, missing);
    return lastWindow;
}

PermissionHelpWindow* PermissionHelpWindow::current() {
    return lastWindow;
}

PermissionHelpWindow::PermissionHelpWindow() {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Quillmic"));
    auto* layout = new QVBoxLayout(this);
    heading = new QLabel;
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    heading->setFont(font);
    missingLabel = new QLabel;
    missingLabel->setWordWrap(true);
    missingLabel->setTextFormat(Qt::PlainText);
    steps = new QLabel;
    steps->setWordWrap(true);
    steps->setTextFormat(Qt::PlainText);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    layout->addWidget(heading);
    layout->addWidget(missingLabel);
    layout->addWidget(steps);
    layout->addWidget(buttons);
    setMinimumWidth(440);
}

void PermissionHelpWindow::showGrant(PermissionsService::Grant grant, const QString& missing) {
    shownGrant = grant;
    if (grant == PermissionsService::Grant::Accessibility) {
        heading->setText(QStringLiteral("Quillmic needs keyboard access"));
        if (DisplaySession::isWaylandSession()) {
            steps->setText(QStringLiteral(
                "Quillmic listens for its shortcut and types the transcribed text through the X server. This needs an "
                "X11 (Xorg) session whose server offers the XTEST and XInput 2 extensions, as every Xorg server "
                "does.\n\n"
                "On a Wayland desktop, log out and pick the X11 or Xorg session on the login screen, then start "
                "Quillmic again."));
        } else {
            steps->setText(QStringLiteral(
                "Quillmic types the transcribed text through the X server's XTEST extension and watches its shortcut "
                "through XInput 2. Xorg offers both unless its configuration turns them off.\n\n"
                "To turn XTEST back on, remove Option \"XTEST\" \"Disable\" from the \"Extensions\" section of "
                "xorg.conf or /etc/X11/xorg.conf.d; a nested or remote X server (Xvfb, Xephyr, Xvnc) must be started "
                "without -extension XTEST. Then log in again and start Quillmic."));
        }
    } else {
        heading->setText(QStringLiteral("Quillmic cannot reach a microphone"));
        steps->setText(QStringLiteral(
            "Quillmic records through the sound server (PulseAudio, or PipeWire with its PulseAudio service).\n\n"
            "Make sure the sound server is running and that a microphone is connected and not disabled; the sound "
            "settings of your desktop, or pavucontrol, list the input devices. Quillmic notices a new microphone "
            "by itself within a few seconds."));
    }
    missingLabel->setText(missing);
    missingLabel->setVisible(!missing.isEmpty());
    if (!isVisible()) {
        placeUnderPointer();
    }
    show();
    raise();
    activateWindow();
}

QString PermissionHelpWindow::headingText() const {
    return heading->text();
}

QString PermissionHelpWindow::missingText() const {
    return missingLabel->text();
}

QString PermissionHelpWindow::stepsText() const {
    return steps->text();
}

void PermissionHelpWindow::placeUnderPointer() {
    // Where the window manager would drop it can be partly off-screen: centred on the screen the user looks at.
    const QPoint pointer = QCursor::pos();
    QScreen* screen = QGuiApplication::screenAt(pointer);
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    adjustSize();
    const QRect available = screen->availableGeometry();
    QRect frame(QPoint(0, 0), size().boundedTo(available.size()));
    frame.moveCenter(available.center());
    move(frame.topLeft());
}
