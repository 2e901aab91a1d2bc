#include "Platform/pulse/PulseMicrophoneAccess.h"

#include <pulse/pulseaudio.h>

#include <utility>

std::unique_ptr<MicrophoneAccess> MicrophoneAccess::createDefault() {
    return std::make_unique<PulseMicrophoneAccess>();
}

namespace {
// How long a status read waits for a fresh connection to answer; a local server answers in milliseconds,
// and a dead one fails at once, so this only bounds a hung server.
constexpr auto kSettleWait = std::chrono::milliseconds(500);
} // namespace

struct PulseCallbacks {
    static void onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata) {
        const unsigned facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE || facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            static_cast<PulseMicrophoneAccess*>(userdata)->refreshSourcesLocked();
        }
    }
};

// Nothing is started until the first read: most processes that build the service graph (tests among them) never ask.
PulseMicrophoneAccess::PulseMicrophoneAccess() = default;

bool PulseMicrophoneAccess::ensureMainloop() {
    if (mainloop) {
        return true;
    }
    if (mainloopFailed) {
        return false;
    }
    mainloop = pa_threaded_mainloop_new();
    if (mainloop && pa_threaded_mainloop_start(mainloop) < 0) {
        pa_threaded_mainloop_free(mainloop);
        mainloop = nullptr;
    }
    mainloopFailed = mainloop == nullptr;
    return mainloop != nullptr;
}

PulseMicrophoneAccess::~PulseMicrophoneAccess() {
    if (!mainloop) {
        return;
    }
    pa_threaded_mainloop_lock(mainloop);
    releaseContextLocked();
    pa_threaded_mainloop_unlock(mainloop);
    pa_threaded_mainloop_stop(mainloop);
    pa_threaded_mainloop_free(mainloop);
}

void PulseMicrophoneAccess::connectLocked() {
    releaseContextLocked();
    {
        std::lock_guard lock(mutex);
        link = Link::Connecting;
        listed = false;
        listing = false;
        relistWanted = false;
        inputSources = 0;
        attemptStarted = std::chrono::steady_clock::now();
    }
    context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "Quillmic");
    if (!context) {
        std::lock_guard lock(mutex);
        link = Link::Failed;
        return;
    }
    pa_context_set_state_callback(context, &PulseMicrophoneAccess::onState, this);
    pa_context_set_subscribe_callback(context, &PulseCallbacks::onEvent, this);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        releaseContextLocked();
        std::lock_guard lock(mutex);
        link = Link::Failed;
    }
}

void PulseMicrophoneAccess::releaseContextLocked() {
    if (!context) {
        return;
    }
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

void PulseMicrophoneAccess::onState(pa_context* context, void* userdata) {
    auto* self = static_cast<PulseMicrophoneAccess*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        {
            std::lock_guard lock(self->mutex);
            self->link = Link::Ready;
        }
        const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
        if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        self->refreshSourcesLocked();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        std::lock_guard lock(self->mutex);
        self->link = Link::Failed;
        self->inputSources = 0;
        self->settled.notify_all();
        break;
    }
    default:
        break;
    }
}

void PulseMicrophoneAccess::refreshSourcesLocked() {
    {
        std::lock_guard lock(mutex);
        // One listing at a time: a change during a listing asks for one more when it ends.
        if (listing) {
            relistWanted = true;
            return;
        }
        listing = true;
        countingSources = 0;
    }
    const auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseMicrophoneAccess*>(userdata);
        bool again = false;
        {
            std::lock_guard lock(self->mutex);
            if (eol == 0) {
                if (info && info->monitor_of_sink == PA_INVALID_INDEX) {
                    ++self->countingSources;
                }
                return;
            }
            // eol < 0: the list could not be read; keep the last count rather than guess.
            if (eol > 0) {
                self->inputSources = self->countingSources;
            }
            self->listing = false;
            self->listed = true;
            again = std::exchange(self->relistWanted, false);
            self->settled.notify_all();
        }
        if (again) {
            self->refreshSourcesLocked();
        }
    };
    if (pa_operation* op = pa_context_get_source_info_list(context, onSource, this)) {
        pa_operation_unref(op);
    } else {
        std::lock_guard lock(mutex);
        listing = false;
    }
}

void PulseMicrophoneAccess::settle() {
    if (!ensureMainloop()) {
        return;
    }
    bool reconnect = false;
    {
        std::lock_guard lock(mutex);
        reconnect = link == Link::Failed;
    }
    if (reconnect) {
        pa_threaded_mainloop_lock(mainloop);
        connectLocked();
        pa_threaded_mainloop_unlock(mainloop);
    }
    std::unique_lock lock(mutex);
    settled.wait_until(lock, attemptStarted + kSettleWait,
                       [this] { return link == Link::Failed || (link == Link::Ready && listed); });
}

MicrophoneAccess::Status PulseMicrophoneAccess::authorizationStatus() {
    settle();
    std::lock_guard lock(mutex);
    return link == Link::Ready && inputSources > 0 ? Status::Authorized : Status::Denied;
}

QCoro::Task<bool> PulseMicrophoneAccess::requestAccess() {
    // There is no prompt to show: the answer is the current state.
    co_return authorizationStatus() == Status::Authorized;
}

QString PulseMicrophoneAccess::missingReason() {
    settle();
    std::lock_guard lock(mutex);
    if (!mainloop || link != Link::Ready) {
        return QStringLiteral("The sound server (PulseAudio or PipeWire) is not running or cannot be reached.");
    }
    if (inputSources == 0) {
        return QStringLiteral("The sound server offers no microphone: no input device is connected or enabled.");
    }
    return {};
}
