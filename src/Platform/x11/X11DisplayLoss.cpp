#include "Platform/DisplayLoss.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

std::mutex stepsMutex;
std::function<void()>& pendingSteps() {
    static auto* steps = new std::function<void()>; // never destroyed: it may run from exit()
    return *steps;
}

void runStepsOnce() {
    std::function<void()> steps;
    {
        std::lock_guard lock(stepsMutex);
        steps = std::exchange(pendingSteps(), nullptr);
    }
    if (steps) {
        steps();
    }
}

int connectionLost(Display*) {
    runStepsOnce();
    // Xlib ends the process when this handler returns; leave the way it would, with the status it uses.
    std::exit(1);
}

} // namespace

void DisplayLoss::install(std::function<void()> quitSteps) {
    {
        std::lock_guard lock(stepsMutex);
        pendingSteps() = std::move(quitSteps);
    }
    // Replaces the handler Qt set for its own connection: ours runs the steps, then exits as that one did.
    XSetIOErrorHandler(connectionLost);
    // Qt's xcb plugin calls exit(1) itself when its connection breaks.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(runStepsOnce); });
}

void DisplayLoss::disarm() {
    std::lock_guard lock(stepsMutex);
    pendingSteps() = nullptr;
}
