#include "UI/Acknowledgements.h"

namespace {

ThirdPartyComponent row(const QString& name, const QString& license, const QString& url,
                        const QStringList& packages = {}) {
    return {QUuid::createUuid(), name, license, url, packages};
}

} // namespace

// Licences as the packages' /usr/share/doc/<package>/copyright state them, in SPDX form.
const QList<ThirdPartyComponent>& Acknowledgements::libraries() {
    static const QList<ThirdPartyComponent> list = {
        row("Qt 6 (Core, Gui, Widgets, Network, DBus)", "LGPL-3.0-only OR GPL-2.0-only", "https://www.qt.io",
            {"qt6-base"}),
        row("QCoro", "MIT", "https://github.com/qcoro/qcoro", {"qcoro"}),
        row("PulseAudio client library (libpulse)", "LGPL-2.1-or-later",
            "https://www.freedesktop.org/wiki/Software/PulseAudio/", {"pulseaudio"}),
        row("libsoxr", "LGPL-2.1-or-later", "https://sourceforge.net/projects/soxr/", {"libsoxr"}),
        row("libX11", "MIT", "https://gitlab.freedesktop.org/xorg/lib/libx11", {"libx11"}),
        row("libXext (Shape)", "MIT-open-group", "https://gitlab.freedesktop.org/xorg/lib/libxext", {"libxext"}),
        row("libXfixes", "MIT", "https://gitlab.freedesktop.org/xorg/lib/libxfixes", {"libxfixes"}),
        row("libXtst (XTest)", "MIT-open-group", "https://gitlab.freedesktop.org/xorg/lib/libxtst", {"libxtst"}),
        row("libXi (XInput2)", "MIT-open-group", "https://gitlab.freedesktop.org/xorg/lib/libxi", {"libxi"}),
        row("xkbcommon", "MIT", "https://xkbcommon.org", {"libxkbcommon"}),
        row("Wayland client library (libwayland-client)", "MIT", "https://wayland.freedesktop.org", {"wayland"}),
        row("Plasma Wayland protocols (window management)", "LGPL-2.1-or-later",
            "https://invent.kde.org/libraries/plasma-wayland-protocols", {"plasma-wayland-protocols"}),
        row("libcurl", "curl", "https://curl.se", {"curl"}),
        row("OpenSSL", "Apache-2.0", "https://www.openssl.org", {"openssl"}),
        row("PCRE2", "BSD-3-Clause WITH PCRE2-exception", "https://github.com/PCRE2Project/pcre2", {"pcre2"}),
        row("utf8proc", "MIT AND Unicode-DFS-2015", "https://github.com/JuliaStrings/utf8proc", {"utf8proc"}),
        row("kissfft", "BSD-3-Clause", "https://github.com/mborgerding/kissfft", {"kissfft"}),
        row("zlib", "Zlib", "https://zlib.net", {"zlib"}),
        row("JSON for Modern C++ (nlohmann-json)", "MIT", "https://github.com/nlohmann/json", {"nlohmann-json3"}),
        row("libsystemd", "LGPL-2.1-or-later", "https://systemd.io", {"systemd"}),
    };
    return list;
}

const QList<ThirdPartyComponent>& Acknowledgements::models() {
    static const QList<ThirdPartyComponent> list = {
        row("OpenAI Whisper (large-v3, large-v3-turbo)", "MIT", "https://github.com/openai/whisper"),
        row("Distil-Whisper (distil-large-v3)", "MIT", "https://github.com/huggingface/distil-whisper"),
        row("Qwen2.5 Instruct (0.5B / 1.5B)", "Apache-2.0", "https://github.com/QwenLM/Qwen2.5"),
        row("Microsoft Phi-3.5-mini", "MIT", "https://huggingface.co/microsoft/Phi-3.5-mini-instruct"),
    };
    return list;
}
