#pragma once

#include <QDeadlineTimer>
#include <QTest>

// Waits until the condition holds, running the event loop; false at the deadline. (QTRY_* would wait twice as long
// again on a failure to report how late the condition came, which multiplies a broken run's time.)
template <typename Condition> bool waitUntil(Condition condition, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QTest::qWait(20);
    }
    return true;
}
