#pragma once

#include "Services/TextInjectionService.h"

#include <QCoroTask>

// Whether the task ended with the service's cancellation. QCoro::waitFor loses a task's exception (its loop never
// quits), so the failure is caught inside a coroutine.
inline QCoro::Task<bool> endsCancelled(QCoro::Task<void> task) {
    try {
        co_await task;
    } catch (const TextInjectionService::CancellationError&) {
        co_return true;
    }
    co_return false;
}
