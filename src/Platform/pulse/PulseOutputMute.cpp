#include "Platform/pulse/PulseOutputMute.h"

#include "Platform/pulse/PulseConnection.h"

#include <pulse/error.h>
#include <pulse/introspect.h>

static_assert(OutputMute::noSuchOutput == PA_ERR_NOENTITY);

std::unique_ptr<OutputMute> OutputMute::createDefault() {
    return std::make_unique<PulseOutputMute>();
}

namespace {

struct DefaultSinkQuery {
    PulseConnection* connection;
    QByteArray name;
};

struct MuteQuery {
    PulseConnection* connection;
    bool found = false;
    bool muted = false;
};

struct SetQuery {
    PulseConnection* connection;
    bool success = false;
};

} // namespace

PulseOutputMute::PulseOutputMute() = default;
PulseOutputMute::~PulseOutputMute() = default;

int PulseOutputMute::ensureConnected() {
    if (connection_ != nullptr) {
        PulseConnection::Lock lock(*connection_);
        if (connection_->isReady()) {
            return 0;
        }
    }
    connection_ = std::make_unique<PulseConnection>();
    int error = connection_->connect();
    if (error != 0) {
        connection_.reset();
    }
    return error;
}

int PulseOutputMute::defaultOutputDevice(QString& device) {
    if (int error = ensureConnected(); error != 0) {
        return error;
    }
    PulseConnection::Lock lock(*connection_);
    DefaultSinkQuery query{connection_.get(), {}};
    auto found = [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* q = static_cast<DefaultSinkQuery*>(userdata);
        if (info != nullptr && info->default_sink_name != nullptr) {
            q->name = info->default_sink_name;
        }
        q->connection->signal();
    };
    if (!connection_->await(pa_context_get_server_info(connection_->context(), found, &query))) {
        return connection_->errorNumber();
    }
    if (query.name.isEmpty()) {
        return PA_ERR_NOENTITY;
    }
    device = QString::fromUtf8(query.name);
    return 0;
}

int PulseOutputMute::muteState(const QString& device, bool& muted) {
    if (int error = ensureConnected(); error != 0) {
        return error;
    }
    PulseConnection::Lock lock(*connection_);
    MuteQuery query{connection_.get(), false, false};
    auto found = [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* q = static_cast<MuteQuery*>(userdata);
        if (eol == 0 && info != nullptr) {
            q->found = true;
            q->muted = info->mute != 0;
        }
        q->connection->signal();
    };
    QByteArray name = device.toUtf8();
    if (!connection_->await(
            pa_context_get_sink_info_by_name(connection_->context(), name.constData(), found, &query))) {
        return connection_->errorNumber();
    }
    if (!query.found) {
        return PA_ERR_NOENTITY;
    }
    muted = query.muted;
    return 0;
}

int PulseOutputMute::setMuteState(const QString& device, bool muted) {
    if (int error = ensureConnected(); error != 0) {
        return error;
    }
    PulseConnection::Lock lock(*connection_);
    SetQuery query{connection_.get(), false};
    auto done = [](pa_context*, int success, void* userdata) {
        auto* q = static_cast<SetQuery*>(userdata);
        q->success = success != 0;
        q->connection->signal();
    };
    QByteArray name = device.toUtf8();
    if (!connection_->await(
            pa_context_set_sink_mute_by_name(connection_->context(), name.constData(), muted ? 1 : 0, done, &query))) {
        return connection_->errorNumber();
    }
    return query.success ? 0 : connection_->errorNumber();
}
