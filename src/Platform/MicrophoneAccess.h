#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>

// Whether Quillmic may record: on the Linux desktop that means a reachable sound server offering an input
// source (a monitor of an output does not count). No system prompt exists, so the status is never
// "not determined" there.
class MicrophoneAccess {
public:
    enum class Status { NotDetermined, Restricted, Denied, Authorized };
    virtual ~MicrophoneAccess() = default;
    static std::unique_ptr<MicrophoneAccess> createDefault();

    // Cheap enough to call on every polling tick on the main thread.
    virtual Status authorizationStatus() = 0;
    // Asks the user where the platform has a prompt; the answer, on the calling thread.
    virtual QCoro::Task<bool> requestAccess() = 0;
    // What is missing, for the explanation shown to the user; empty when authorised.
    virtual QString missingReason() = 0;
};
