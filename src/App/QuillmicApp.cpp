#include "App/QuillmicApp.h"

#include "App/AppDelegate.h"
#include "UI/AppIcon.h"

#include <QApplication>
#include <QTimer>

int QuillmicApp::main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmic"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMIC_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quillmic"));
    QApplication::setWindowIcon(AppIcon::quillmicAppIcon());

    AppDelegate appDelegate;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &appDelegate, &AppDelegate::applicationWillTerminate);
    // Once the event loop runs, as the platform's did-finish-launching callback would.
    QTimer::singleShot(0, &appDelegate, &AppDelegate::applicationDidFinishLaunching);
    return app.exec();
}
