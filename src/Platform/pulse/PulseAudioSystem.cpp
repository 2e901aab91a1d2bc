#include "Platform/pulse/PulseAudioSystem.h"

#include "Platform/pulse/PulseAudioInput.h"
#include "Platform/pulse/PulseConnection.h"

#include <pulse/introspect.h>
#include <pulse/thread-mainloop.h>

std::unique_ptr<AudioSystem> AudioSystem::createDefault() {
    return std::make_unique<PulseAudioSystem>();
}

namespace {

struct SourceListing {
    PulseConnection* connection;
    std::vector<AudioSource> sources;
};

void sourceListed(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* listing = static_cast<SourceListing*>(userdata);
    if (eol != 0 || info == nullptr) {
        listing->connection->signal();
        return;
    }
    AudioSource source;
    source.index = info->index;
    source.name = QString::fromUtf8(info->name != nullptr ? info->name : "");
    source.description = QString::fromUtf8(info->description != nullptr ? info->description : "");
    source.channels = info->sample_spec.channels;
    source.isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    listing->sources.push_back(std::move(source));
}

} // namespace

std::vector<AudioSource> PulseAudioSystem::sources() {
    PulseConnection connection;
    if (connection.connect() != 0) {
        return {};
    }
    PulseConnection::Lock lock(connection);
    SourceListing listing{&connection, {}};
    if (!connection.await(pa_context_get_source_info_list(connection.context(), &sourceListed, &listing))) {
        return {};
    }
    return std::move(listing.sources);
}

std::unique_ptr<AudioInput> PulseAudioSystem::createInput() {
    return std::make_unique<PulseAudioInput>();
}
