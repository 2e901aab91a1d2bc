#pragma once

#include <QCoroTask>
#include <QCoroTimer>

#include <chrono>
#include <exception>
#include <optional>

// QCoro 0.8's waitFor() never returns for a task that throws, nor for one that finished before it was awaited:
// the wrapper turns the loop once first and carries an exception out as a value.
template <typename T> T wait(QCoro::Task<T> task) {
    std::exception_ptr error;
    auto value = QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr& e) -> QCoro::Task<std::optional<T>> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        try {
            co_return co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
            co_return std::nullopt;
        }
    }(std::move(task), error));
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*value);
}
inline void wait(QCoro::Task<void> task) {
    QCoro::waitFor([](QCoro::Task<void> t) -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await std::move(t);
    }(std::move(task)));
}
