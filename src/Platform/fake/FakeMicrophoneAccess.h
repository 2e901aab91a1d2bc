#pragma once

#include "Platform/MicrophoneAccess.h"

// A microphone status and prompt answer that tests set.
class FakeMicrophoneAccess : public MicrophoneAccess {
public:
    explicit FakeMicrophoneAccess(Status status = Status::Authorized) : status(status) {}
    Status authorizationStatus() override {
        ++statusReads;
        return status;
    }
    QCoro::Task<bool> requestAccess() override {
        ++requests;
        const bool answer = promptAnswer;
        // After the prompt the system remembers the answer.
        status = answer ? Status::Authorized : Status::Denied;
        co_return answer;
    }
    QString missingReason() override { return status == Status::Authorized ? QString() : reason; }

    Status status;
    bool promptAnswer = true;
    QString reason = QStringLiteral("no input source in the test");
    int statusReads = 0;
    int requests = 0;
};
