#include "App/QuillmicApp.h"

#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/CommandLine.h"
#include "App/SingleInstance.h"
#include "Coordinators/TranscriptionCoordinator.h"
#include "Platform/Console.h"
#include "Platform/DisplayLoss.h"
#include "Platform/DisplaySession.h"
#include "Platform/NotificationCenter.h"
#include "Platform/QuitSignals.h"
#include "UI/Controls/AppIcon.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

// `quillmic --toggle`: one press of the recording shortcut in the running instance, for desktops where the
// user binds a key to this command in the compositor's settings. Needs no display.
int toggleRunningInstance(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    QString error;
    if (!SingleInstance::askRunning(QDBusConnection::sessionBus(), QStringLiteral("Toggle"), &error)) {
        std::fprintf(stderr, "quillmic --toggle: Quillmic is not running in this session (%s)\n",
                     error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}

} // namespace

int QuillmicApp::main(int argc, char** argv) {
    // Answered before the application object exists, which needs a display.
    switch (CommandLine::action(argc, argv)) {
    case CommandLine::Action::Run:
        break;
    case CommandLine::Action::Toggle:
        return toggleRunningInstance(argc, argv);
    case CommandLine::Action::Version:
        Console::print(QStringLiteral("Quillmic " QUILLMIC_VERSION " (build " QUILLMIC_BUILD_NUMBER ")"));
        return 0;
    case CommandLine::Action::Help:
        Console::print(CommandLine::usage());
        return 0;
    case CommandLine::Action::Misuse:
        std::fprintf(stderr, "%s\n", CommandLine::usage().toLocal8Bit().constData());
        return CommandLine::misuseStatus;
    }
    if (!DisplaySession::prepareForStartup()) {
        return 1;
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

    SingleInstance instance(QDBusConnection::sessionBus());
    SingleInstance::Claim claim = instance.claim();
    if (claim == SingleInstance::Claim::AlreadyRunning) {
        QString error;
        QVariant broughtForward;
        if (SingleInstance::askRunning(QDBusConnection::sessionBus(), QStringLiteral("ShowSettings"), &error,
                                       &broughtForward)) {
            Console::print(broughtForward.toBool() || !broughtForward.isValid()
                               ? QStringLiteral("[App] Quillmic is already running; its settings window opens")
                               : QStringLiteral("[App] Quillmic is already running; its settings window is open, but "
                                                "the desktop only marked it as wanting attention"));
            return 0;
        }
        // A holder that no longer answers is quitting, as one that restarts itself does: take over once it is gone.
        QDeadlineTimer deadline(10000);
        while (claim == SingleInstance::Claim::AlreadyRunning && !deadline.hasExpired()) {
            QThread::msleep(100);
            claim = instance.claim();
        }
        if (claim == SingleInstance::Claim::AlreadyRunning) {
            std::fprintf(stderr, "Quillmic is already running but does not answer (%s)\n",
                         error.toLocal8Bit().constData());
            return 1;
        }
    }
    switch (claim) {
    case SingleInstance::Claim::AlreadyRunning:
        break;
    case SingleInstance::Claim::NoSessionBus:
        Console::print(QStringLiteral("[App] No session bus: a second start cannot reach this one"));
        break;
    case SingleInstance::Claim::Owner:
        break;
    }
    QObject::connect(&instance, &SingleInstance::settingsRequested, &app,
                     [] { NotificationCenter::defaultCenter().post(QStringLiteral("ShowSettings")); });
    QObject::connect(&instance, &SingleInstance::toggleRequested, &app, [] {
        Console::print(QStringLiteral("[App] Toggle requested over the session bus"));
        AppState::shared().coordinator()->handleHotkeyPressed();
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
        QObject::connect(&appDelegate, &AppDelegate::settingsWindowActivated, &instance,
                         &SingleInstance::answerShowSettings);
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
