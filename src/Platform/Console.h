#pragma once

#include <QString>

#include <functional>

// Console lines ("[Component] message") on standard output, and the plain diagnostic form on standard error.
class Console {
public:
    // One line on standard output, flushed at once so the order with other writers stays readable.
    static void print(const QString& line);
    // One line on standard error.
    static void nsLog(const QString& line);
    // Tests observe every line printed (both kinds), on any thread; nullptr removes the observer.
    static void setObserver(std::function<void(const QString& line)> observer);
};
