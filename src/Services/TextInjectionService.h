#pragma once

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <stop_token>

// Puts dictated text into the focused application: by paste, by keypresses, or by Unicode key events.
class TextInjectionService : public QObject {
    Q_OBJECT
public:
    explicit TextInjectionService(QObject* parent = nullptr);
    ~TextInjectionService() override;

    QCoro::Task<void> injectText(QString text, bool useSimulateKeypresses, std::stop_token stopToken = {});
    QCoro::Task<void> injectUnicode(QString text);
};
