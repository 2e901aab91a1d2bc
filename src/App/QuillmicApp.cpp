#include "App/QuillmicApp.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "Platform/Console.h"
#include "Platform/QuitSignals.h"
#include "UI/AppIcon.h"

#include <QApplication>
#include <QTimer>

#include <cstring>

int QuillmicApp::main(int argc, char** argv) {
    // Answered before the application object exists, which needs a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        Console::print(QStringLiteral("Quillmic " QUILLMIC_VERSION " (build " QUILLMIC_BUILD_NUMBER ")"));
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quillmic"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMIC_VERSION));
    // The id of the installed desktop entry and AppStream metadata (packaging/).
    QApplication::setDesktopFileName(QStringLiteral("io.github.quillmic.Quillmic"));
    QApplication::setWindowIcon(AppIcon::quillmicAppIcon());

    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, &app, [](int signalNumber) {
        Console::print(QStringLiteral("[App] ") + QuitSignals::name(signalNumber) +
                       QStringLiteral(" received, quitting"));
        QCoreApplication::quit();
    });

    int status = 0;
    {
        AppDelegate appDelegate;
        QObject::connect(&app, &QCoreApplication::aboutToQuit, &appDelegate, &AppDelegate::applicationWillTerminate);
        // Once the event loop runs, as the platform's did-finish-launching callback would.
        QTimer::singleShot(0, &appDelegate, &AppDelegate::applicationDidFinishLaunching);
        status = app.exec();
    }
    // The windows are gone; the services go last (the spare keycodes get their mapping back with the poster).
    AppState::releaseShared();
    return status;
}
