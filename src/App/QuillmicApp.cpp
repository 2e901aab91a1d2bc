#include "App/QuillmicApp.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Platform/Console.h"
#include "Platform/DisplayLoss.h"
#include "Platform/QuitSignals.h"
#include "UI/AppIcon.h"

#include <QApplication>
#include <QTimer>

int QuillmicApp::main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmic"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMIC_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("quillmic"));
    QApplication::setWindowIcon(AppIcon::quillmicAppIcon());

    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, &app, [](int signalNumber) {
        Console::print(QStringLiteral("[App] ") + QuitSignals::name(signalNumber) +
                       QStringLiteral(" received, quitting"));
        QCoreApplication::quit();
    });

    // The display server going away must not leave the microphone open or the speakers muted.
    DisplayLoss::install([] {
        Console::print(QStringLiteral("[App] The display connection was lost, quitting"));
        if (AppState* state = AppState::existing()) {
            state->prepareForQuitNow();
        }
    });

    int status = 0;
    {
        AppDelegate appDelegate;
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &appDelegate, &AppDelegate::applicationWillTerminate);
        // Once the event loop runs, as the platform's did-finish-launching callback would.
        QTimer::singleShot(0, &appDelegate, &AppDelegate::applicationDidFinishLaunching);
        status = app.exec();
    }
    DisplayLoss::disarm();
    // The windows are gone; the services go last (the spare keycodes get their mapping back with the poster).
    AppState::releaseShared();
    return status;
}
