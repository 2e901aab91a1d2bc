// The quit signals reach the main thread's event loop as a Qt signal; the handler itself does nothing else.
#include "Platform/QuitSignals.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

class QuitSignalsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachSignalArrivesOnceOnTheEventLoop() {
        QuitSignals quit;
        QSignalSpy spy(&quit, &QuitSignals::received);
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
            ::raise(signalNumber);
        }
        QCOMPARE(spy.count(), 0); // nothing runs inside the handler
        QTRY_COMPARE(spy.count(), 3);
        QCOMPARE(spy.at(0).at(0).toInt(), SIGTERM);
        QCOMPARE(spy.at(1).at(0).toInt(), SIGINT);
        QCOMPARE(spy.at(2).at(0).toInt(), SIGHUP);
        QCOMPARE(QuitSignals::name(SIGHUP), QStringLiteral("SIGHUP"));
    }
    void aSecondInstanceWorksAfterTheFirstIsGone() {
        { QuitSignals first; }
        QuitSignals second;
        QSignalSpy spy(&second, &QuitSignals::received);
        ::raise(SIGTERM);
        QTRY_COMPARE(spy.count(), 1);
    }
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "QuitSignalsTest.moc"
