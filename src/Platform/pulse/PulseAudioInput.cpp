#include "Platform/pulse/PulseAudioInput.h"

#include "Platform/pulse/PulseConnection.h"
#include "Platform/pulse/SampleConverter.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

QString describe(const char* what, int code) {
    return QStringLiteral("%1: %2 (error %3)")
        .arg(QString::fromUtf8(what), QString::fromUtf8(pa_strerror(code)))
        .arg(code);
}

struct SourceQuery {
    PulseConnection* connection;
    bool found = false;
    AudioInput::Format format;
};

void sourceFound(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<SourceQuery*>(userdata);
    if (eol == 0 && info != nullptr) {
        query->found = true;
        query->format = {static_cast<double>(info->sample_spec.rate), info->sample_spec.channels};
    }
    query->connection->signal();
}

struct ServerQuery {
    PulseConnection* connection;
    QByteArray defaultSource;
};

void serverFound(pa_context*, const pa_server_info* info, void* userdata) {
    auto* query = static_cast<ServerQuery*>(userdata);
    if (info != nullptr && info->default_source_name != nullptr) {
        query->defaultSource = info->default_source_name;
    }
    query->connection->signal();
}

} // namespace

PulseAudioInput::PulseAudioInput() = default;

PulseAudioInput::~PulseAudioInput() {
    stop();
}

int PulseAudioInput::ensureConnected() {
    if (!connectTried_) {
        connectTried_ = true;
        connection_ = std::make_unique<PulseConnection>();
        connectError_ = connection_->connect();
    }
    return connectError_;
}

int PulseAudioInput::readSourceFormat(const QString& sourceName) {
    if (int error = ensureConnected(); error != 0) {
        return error;
    }
    PulseConnection::Lock lock(*connection_);
    QByteArray name = sourceName.toUtf8();
    if (name.isEmpty()) {
        ServerQuery server{connection_.get(), {}};
        if (!connection_->await(pa_context_get_server_info(connection_->context(), &serverFound, &server))) {
            return connection_->errorNumber();
        }
        if (server.defaultSource.isEmpty()) {
            return PA_ERR_NOENTITY;
        }
        name = server.defaultSource;
    }
    SourceQuery query{connection_.get(), false, {}};
    if (!connection_->await(
            pa_context_get_source_info_by_name(connection_->context(), name.constData(), &sourceFound, &query))) {
        return connection_->errorNumber();
    }
    if (!query.found) {
        return PA_ERR_NOENTITY;
    }
    format_ = query.format;
    formatKnown_ = true;
    return 0;
}

int PulseAudioInput::setDevice(const QString& sourceName) {
    if (int error = readSourceFormat(sourceName); error != 0) {
        return error;
    }
    sourceName_ = sourceName;
    return 0;
}

AudioInput::Format PulseAudioInput::inputFormat() {
    if (!formatKnown_ && readSourceFormat(sourceName_) != 0) {
        return {};
    }
    return format_;
}

bool PulseAudioInput::installTap(int blockFrames, std::optional<double> convertTo, BlockHandler onBlock) {
    blockFrames_ = blockFrames > 0 ? blockFrames : 4096;
    onBlock_ = std::move(onBlock);
    converter_.reset();
    if (convertTo) {
        converter_ = SampleConverter::create(format_.sampleRate, format_.channels, *convertTo);
    }
    return !convertTo || converter_ != nullptr;
}

void PulseAudioInput::removeTap() {
    if (connection_ == nullptr) {
        onBlock_ = nullptr;
        return;
    }
    PulseConnection::Lock lock(*connection_);
    onBlock_ = nullptr;
}

std::optional<AudioInput::Error> PulseAudioInput::start(FailureHandler onFailure) {
    if (stream_ != nullptr) {
        return Error{PA_ERR_EXIST, describe("The recording stream is already running", PA_ERR_EXIST)};
    }
    if (int error = ensureConnected(); error != 0) {
        return Error{error, describe("Cannot reach the sound server", error)};
    }
    if (!formatKnown_) {
        if (int error = readSourceFormat(sourceName_); error != 0) {
            return Error{error, describe("Cannot read the input device's format", error)};
        }
    }
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(format_.sampleRate),
                        static_cast<uint8_t>(format_.channels)};
    if (pa_sample_spec_valid(&spec) == 0) {
        return Error{PA_ERR_INVALID, describe("The input device's format is not usable", PA_ERR_INVALID)};
    }

    PulseConnection::Lock lock(*connection_);
    stream_ = pa_stream_new(connection_->context(), "Quillmic recording", &spec, nullptr);
    if (stream_ == nullptr) {
        int error = connection_->errorNumber();
        return Error{error, describe("Cannot create the recording stream", error)};
    }
    onFailure_ = std::move(onFailure);
    pending_.clear();
    pa_stream_set_state_callback(stream_, &PulseAudioInput::streamStateChanged, this);
    pa_stream_set_read_callback(stream_, &PulseAudioInput::streamReadable, this);

    // Short server fragments (10 ms), so that at a stop little is still on the server; blocks are still cut
    // exactly in the read callback.
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    fragmentFrames_ = std::max(1, static_cast<int>(format_.sampleRate / 100));
    attributes.fragsize = static_cast<uint32_t>(fragmentFrames_) * static_cast<uint32_t>(pa_frame_size(&spec));
    QByteArray device = sourceName_.toUtf8();
    int result = pa_stream_connect_record(stream_, device.isEmpty() ? nullptr : device.constData(), &attributes,
                                          PA_STREAM_ADJUST_LATENCY);
    pa_stream_state_t state = PA_STREAM_UNCONNECTED;
    if (result == 0) {
        connection_->waitUntil([this] {
            const pa_stream_state_t now = pa_stream_get_state(stream_);
            return now == PA_STREAM_READY || now == PA_STREAM_FAILED || now == PA_STREAM_TERMINATED;
        });
        state = pa_stream_get_state(stream_);
    }
    if (result != 0 || state != PA_STREAM_READY) {
        int error = connection_->errorNumber();
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
        onFailure_ = nullptr;
        return Error{error, describe("The sound server did not start the recording", error)};
    }
    running_ = true;
    connection_->setFailureHandler([this] { fail(); });
    return std::nullopt;
}

void PulseAudioInput::stop() {
    if (connection_ == nullptr || stream_ == nullptr) {
        return;
    }
    bool drain = false;
    {
        PulseConnection::Lock lock(*connection_);
        drain = running_ && onBlock_ != nullptr;
    }
    if (drain) {
        // What the source captured until now reaches us within a fragment; the read callback takes it meanwhile.
        std::this_thread::sleep_for(std::chrono::microseconds(
            static_cast<long long>(2e6 * fragmentFrames_ / std::max(format_.sampleRate, 1.0)) + 5000));
    }
    PulseConnection::Lock lock(*connection_);
    if (drain && running_ && onBlock_) {
        readAvailable();
        deliverTail();
    }
    running_ = false;
    connection_->setFailureHandler(nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    onFailure_ = nullptr;
    onBlock_ = nullptr;
    pending_.clear();
}

void PulseAudioInput::deliverTail() {
    const std::size_t channels = static_cast<std::size_t>(format_.channels);
    const std::size_t frames = channels > 0 ? pending_.size() / channels : 0;
    std::vector<float> out;
    if (converter_ != nullptr) {
        out = converter_->convert(pending_.data(), frames);
        const std::vector<float> tail = converter_->flush();
        out.insert(out.end(), tail.begin(), tail.end());
    } else {
        out.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            out[i] = pending_[i * channels];
        }
    }
    pending_.clear();
    if (!out.empty()) {
        onBlock_(std::move(out));
    }
}

void PulseAudioInput::fail() {
    if (!running_) {
        return;
    }
    running_ = false;
    if (onFailure_) {
        int code = connection_->errorNumber();
        auto handler = std::move(onFailure_);
        onFailure_ = nullptr;
        handler(Error{code, describe("The recording stopped", code)});
    }
}

void PulseAudioInput::streamStateChanged(pa_stream* stream, void* userdata) {
    auto* self = static_cast<PulseAudioInput*>(userdata);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        self->fail();
    }
    self->connection_->signal();
}

void PulseAudioInput::streamReadable(pa_stream*, size_t, void* userdata) {
    static_cast<PulseAudioInput*>(userdata)->readAvailable();
}

void PulseAudioInput::readAvailable() {
    const std::size_t channels = static_cast<std::size_t>(format_.channels);
    while (pa_stream_readable_size(stream_) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) {
            break;
        }
        // A hole (data null) carries no samples: nothing was captured there, so nothing is appended.
        if (data != nullptr) {
            const auto* samples = static_cast<const float*>(data);
            pending_.insert(pending_.end(), samples, samples + bytes / sizeof(float));
        }
        pa_stream_drop(stream_);
    }

    const std::size_t blockSamples = static_cast<std::size_t>(blockFrames_) * channels;
    std::size_t offset = 0;
    for (; running_ && pending_.size() - offset >= blockSamples; offset += blockSamples) {
        const float* block = pending_.data() + offset;
        std::vector<float> out;
        if (converter_ != nullptr) {
            out = converter_->convert(block, static_cast<std::size_t>(blockFrames_));
        } else {
            out.resize(static_cast<std::size_t>(blockFrames_));
            for (std::size_t i = 0; i < out.size(); ++i) {
                out[i] = block[i * channels];
            }
        }
        if (onBlock_) {
            onBlock_(std::move(out));
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
}
