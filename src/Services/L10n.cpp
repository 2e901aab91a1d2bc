#include "Services/L10n.h"

#include "Platform/AccessibilityTrust.h"
#include "Platform/DisplaySession.h"
#include "Platform/SystemLog.h"

#include <array>
#include <utility>

namespace {

// UTF-8 source text: the non-ASCII characters (ellipsis, arrows, emoji) are the texts' own.
constexpr std::pair<const char*, const char*> entries[] = {
    {"status.error", "Error: %@"},
    {"status.formatting", "Formatting..."},
    {"status.idle", "Ready"},
    {"status.recording", "Recording..."},
    {"status.transcribing", "Transcribing..."},

    {"error.micNoSignal", "No sound from the mic — pick another in Settings → Audio"},
    {"error.modelLoading", "Loading model, one moment…"},
    {"error.permissions", "Please grant microphone and accessibility permissions"},
    {"error.tooShort", "Recording too short"},
    {"error.settingsNotSaved", "Settings could not be saved (%@). Your changes stay in use and are saved again at "
                               "the next change."},
    {"error.settingsSetAside", "Your settings file could not be read. It was kept as %@ and Quillmic started with "
                               "its defaults."},

    {"menubar.actions.quit", "Quit"},
    {"menubar.actions.restart", "Restart"},
    {"menubar.actions.settings", "Settings…"},
    {"menubar.permissions.title", "Permissions Required"},
    {"menubar.quick.title", "Quick settings"},
    {"menubar.shortcut.holdToRecord", "Tap to start/stop"},
    {"menubar.shortcut.holdToRecord.toggle", "Bind a key to it"},
    {"menubar.shortcut.title", "Keyboard Shortcut"},
    {"menubar.status.loadingModel", "Loading model..."},
    {"menubar.status.modelLoadFailed", "Couldn't load the model. Check your connection."},
    {"menubar.status.modelDownloadDamaged", "The model download arrived damaged. Retry to download it again."},
    {"menubar.status.modelLoaded", "Model loaded: %@"},
    {"menubar.status.modelNotLoaded", "Model not loaded"},

    {"window.settings.title", "Quillmic Settings"},

    {"dictation.mode.always", "Always"},
    {"dictation.mode.handsFree", "Hands-free"},
    {"dictation.mode.never", "Never"},

    {"lang.auto", "Auto-detect"},
    {"lang.de", "German"},
    {"lang.en", "English"},
    {"lang.es", "Spanish"},
    {"lang.fr", "French"},
    {"lang.ja", "Japanese"},
    {"lang.ko", "Korean"},
    {"lang.ru", "Russian"},
    {"lang.sr", "Serbian"},
    {"lang.zh", "Chinese"},

    {"profile.chat", "Chat"},
    {"profile.code", "Code"},
    {"profile.email", "Email"},
    {"profile.plain", "Plain"},

    {"updates.available.download", "Open Download Page"},
    {"updates.available.message", "Quillmic %@ is now available — you have %@. Install it with your package manager or "
                                  "from the download page."},
    {"updates.available.releaseNotes", "Release notes"},
    {"updates.available.title", "A new version of Quillmic is available!"},
    {"updates.check", "Check for Updates"},
    {"updates.close", "OK"},
    {"updates.dialog.title", "Software Update"},
    {"updates.error.title", "Update check failed"},
    {"updates.upToDate.message", "Quillmic %@ is currently the newest version available."},
    {"updates.upToDate.title", "You're up to date!"},

    {"onboarding.accessibility.granted", "Accessibility granted"},
    {"onboarding.accessibility.hint",
     "Quillmic types through the X server's XTEST extension, which this X server does not offer. Turn it on (remove "
     "Option \"XTEST\" \"Disable\" from xorg.conf's \"Extensions\" section; start Xvfb, Xephyr or Xvnc without "
     "-extension XTEST), then log in again and start Quillmic."},
    {"onboarding.accessibility.hint.wayland",
     "On Wayland, Quillmic types through the compositor's virtual keyboard, which sway, Hyprland and other wlroots "
     "desktops offer. This desktop offers it to no app, so Quillmic cannot type into other apps here; an X11 (Xorg) "
     "session can."},
    {"onboarding.accessibility.hint.portal",
     "Grant opens your desktop's dialog: allow remote control of the keyboard there. Quillmic keeps the permission, "
     "so the dialog asks once; stopping the remote control in the desktop takes it back."},
    {"onboarding.accessibility.openSettings", "Show How to Allow Access"},
    {"onboarding.accessibility.openSettings.portal", "Allow Remote Control"},
    {"onboarding.accessibility.subtitle", "Needed to insert transcribed text into any app."},
    {"onboarding.accessibility.subtitle.wayland",
     "Needed to insert transcribed text into any app: allow remote control of the keyboard."},
    {"onboarding.accessibility.title", "Accessibility Access"},
    {"onboarding.accessibility.title.wayland", "Keyboard Control"},
    {"onboarding.done.subtitle",
     "Quillmic lives in the panel. Press ⌃⇧Space anywhere to dictate. Settings and quit are in the Quillmic icon."},
    {"onboarding.done.subtitle.toggle",
     "Press the key you bound to quillmic --toggle anywhere to dictate. Right-click the floating widget for "
     "settings and quit, or start Quillmic again to open its settings."},
    {"onboarding.done.title", "All set!"},
    {"onboarding.microphone.allow", "Allow Microphone"},
    {"onboarding.microphone.granted", "Microphone granted"},
    {"onboarding.microphone.hint", "Quillmic records through the sound server (PulseAudio, or PipeWire's PulseAudio "
                                   "service). Connect a microphone or switch it on in the sound settings; Quillmic "
                                   "notices it within a few seconds."},
    {"onboarding.microphone.openSettings", "Open Settings"},
    {"onboarding.microphone.subtitle", "Needed to hear your speech. Audio is never sent anywhere."},
    {"onboarding.microphone.title", "Microphone Access"},
    {"onboarding.model.loaded", "Model loaded"},
    {"onboarding.model.loading", "Loading model…"},
    {"onboarding.model.retry", "Retry download"},
    {"onboarding.model.subtitle", "Downloads once and works offline."},
    {"onboarding.model.title", "Transcription Model"},
    {"onboarding.nav.back", "Back"},
    {"onboarding.nav.done", "Done"},
    {"onboarding.nav.next", "Next"},
    {"onboarding.tryIt.placeholder", "The transcribed text will appear here."},
    {"onboarding.tryIt.subtitle", "Place the cursor in the field below, press ⌃⇧Space, and say a phrase."},
    {"onboarding.tryIt.subtitle.toggle",
     "Place the cursor in the field below, press the key you bound to quillmic --toggle, and say a phrase."},
    {"onboarding.tryIt.success", "Great, it works!"},
    {"onboarding.tryIt.title", "Try dictating"},
    {"onboarding.welcome.subtitle", "Dictate into any app with a single key. Everything is transcribed right on your "
                                    "computer — no cloud. Let's set it up in a minute."},
    {"onboarding.welcome.title", "Welcome to Quillmic"},

    {"settings.audio.applyHint", "The microphone change applies starting with the next recording."},
    {"settings.audio.level.hint", "Say something — the bar should move. If it doesn't, pick another microphone."},
    {"settings.audio.microphone.systemDefault", "System default"},
    {"settings.audio.microphone.title", "Microphone"},
    {"settings.audio.refreshList", "Refresh list"},
    {"settings.audio.subtitle",
     "Choose a microphone for recording. Also available via right-click on the floating widget."},
    {"settings.dictation.hint",
     "\"Always\"/\"Hands-free\" modes insert text as you speak. Works best with a fast (turbo) model."},
    {"settings.dictation.mode", "Insertion mode"},
    {"settings.dictation.title", "Dictation"},
    {"settings.formatting.appMap.add", "Add app"},
    {"settings.formatting.appMap.unseen",
     "Per-application profiles cannot see the focused application on this desktop: every dictation uses the "
     "profile chosen above."},
    {"settings.formatting.appMap.choose", "Choose"},
    {"settings.formatting.appMap.hidden",
     "%d hidden — mapped apps that aren't installed on this computer. They reappear once installed."},
    {"settings.formatting.appMap.subtitle", "Anything not in the list is formatted with the \"Plain\" profile."},
    {"settings.formatting.appMap.title", "Apps → profile"},
    {"settings.formatting.enable", "Enable formatting"},
    {"settings.formatting.model.downloadHint", "The model will download on first use."},
    {"settings.formatting.model.repairing", "The downloaded model was damaged; downloading it again…"},
    {"settings.formatting.model.title", "Model"},
    {"settings.formatting.profile.add", "Create profile"},
    {"settings.formatting.profile.instructionPlaceholder", "Instruction"},
    {"settings.formatting.profile.namePlaceholder", "Profile name"},
    {"settings.formatting.profile.newName", "New profile"},
    {"settings.formatting.profiles.title", "Profiles"},
    {"settings.formatting.subtitle",
     "A local model tidies up dictated text for the target app. Everything runs on-device."},
    {"settings.formatting.title", "Smart Formatting"},
    {"settings.general.recognitionLanguage", "Recognition language"},
    {"settings.general.recognitionLanguage.hint",
     "The language you speak, not the interface language. Choosing one tells the model to expect it — if you then "
     "speak a different language, it will translate instead of transcribe. Auto-detect works out the language from "
     "your speech."},
    {"settings.injection.simulateKeypresses", "Simulate keypresses"},
    {"settings.injection.simulateKeypresses.desc", "Types each character individually instead of pasting. Useful for "
                                                   "apps that don't support Ctrl+V (e.g., Emacs, terminals)."},
    {"settings.injection.title", "Text Injection"},
    {"settings.model.loading", "Loading Model..."},
    {"settings.model.ready", "Model Ready"},
    {"settings.model.restartOnboarding", "Restart onboarding"},
    {"settings.model.selectTitle", "Select Model"},
    {"settings.model.subtitle", "Choose a model based on your needs. Larger models are more accurate but slower."},
    {"settings.model.title", "Whisper Model"},
    {"settings.permissions.accessibility.desc", "Required for global shortcuts and auto-paste"},
    {"settings.permissions.accessibility.desc.wayland",
     "Required to type and paste into other apps: remote control of the keyboard through the compositor's virtual "
     "keyboard"},
    {"settings.permissions.accessibility.desc.portal",
     "Required to type and paste into other apps: remote control of the keyboard, allowed in your desktop's dialog"},
    {"settings.permissions.accessibility.title", "Accessibility"},
    {"settings.permissions.accessibility.title.wayland", "Remote Control of the Keyboard"},
    {"settings.permissions.grant", "Grant"},
    {"settings.permissions.granted", "Granted"},
    {"settings.permissions.microphone.desc", "Required to capture your voice for transcription"},
    {"settings.permissions.microphone.title", "Microphone"},
    {"settings.permissions.refresh", "Refresh Status"},
    {"settings.permissions.subtitle", "Quillmic needs these permissions to work properly."},
    {"settings.permissions.title", "Permissions"},
    {"settings.recording.floatingWidget", "Show floating widget"},
    {"settings.recording.floatingWidget.desc", "A floating recording button over all windows with a status indicator"},
    {"settings.recording.launchAtLogin", "Launch at login"},
    {"settings.recording.launchAtLogin.desc", "Automatically launch Quillmic every time you log in"},
    {"settings.recording.mute", "Mute speakers while recording"},
    {"settings.recording.mute.desc", "Prevents the microphone from picking up audio playing from your speakers"},
    {"settings.recording.title", "Recording Options"},
    {"settings.shortcuts.change", "Change"},
    {"settings.shortcuts.globeKeyInstructions.body",
     "On X11 the 🌐 Globe/Fn key cannot start a recording: the keyboard handles it itself or reports a key code X11 "
     "cannot receive.\nChoose another shortcut instead, such as \"⌃⇧Space\" or \"⌥Space\" above."},
    {"settings.shortcuts.globeKeyInstructions.body.wayland",
     "Under this desktop's Wayland compositor the 🌐 Globe/Fn key cannot start a recording: the keyboard handles it "
     "itself or reports a key code the compositor does not pass on.\nChoose another shortcut instead, such as "
     "\"⌃⇧Space\" or \"⌥Space\" above."},
    {"settings.shortcuts.globeKeyInstructions.body.toggle",
     "This Wayland desktop passes no shortcut to apps, the 🌐 Globe/Fn key included. Bind a key to the command "
     "below in the desktop's keyboard settings instead."},
    {"settings.shortcuts.globeKeyInstructions.title", "To use the 🌐 Globe Key"},
    {"settings.shortcuts.globeKeyInstructions.unavailableTitle", "The 🌐 Globe Key is not available here"},
    {"settings.shortcuts.howToUse", "How to Use"},
    {"settings.shortcuts.inUse",
     "The shortcut %@ is in use by another application. Choose another one in Settings → Shortcuts."},
    {"settings.shortcuts.desktopTrigger",
     "This desktop starts a recording with its own keys, %@: it keeps the first shortcut it was given. To use "
     "another one, change it in the desktop's keyboard shortcut settings."},
    {"settings.shortcuts.preset.globe", "🌐 Globe Key"},
    {"settings.shortcuts.pressHint", "Press to start recording, press again to stop and transcribe"},
    {"settings.shortcuts.quickPresets", "Quick Presets"},
    {"settings.shortcuts.recorder.typeHint", "Type your shortcut..."},
    {"settings.shortcuts.recordingShortcut", "Recording Shortcut"},
    {"settings.shortcuts.step1", "Press the shortcut keys to start recording"},
    {"settings.shortcuts.step1.toggle", "Press the key you bound to quillmic --toggle to start recording"},
    {"settings.shortcuts.step2", "Speak clearly into your microphone"},
    {"settings.shortcuts.step3", "Press the shortcut again to stop and transcribe"},
    {"settings.shortcuts.step3.toggle", "Press that key again to stop and transcribe"},
    {"settings.shortcuts.toggleCommand.body",
     "This Wayland desktop gives apps no global shortcut. In its keyboard settings, bind a key to the command "
     "below: each press starts or stops a recording, as the shortcut does."},
    {"settings.shortcuts.toggleCommand.title", "Bind a Key on This Desktop"},
    {"settings.shortcuts.step4", "Text is automatically pasted"},
    {"settings.shortcuts.subtitle", "Configure how you trigger voice transcription."},
    {"settings.shortcuts.title", "Keyboard Shortcuts"},
    {"settings.tab.about", "About"},
    {"settings.tab.audio", "Audio"},
    {"settings.tab.formatting", "Formatting"},
    {"settings.tab.general", "General"},
    {"settings.tab.model", "Model"},
    {"settings.tab.permissions", "Permissions"},
    {"settings.tab.shortcuts", "Shortcuts"},
    {"settings.tab.vocabulary", "Vocabulary"},
    {"settings.vocabulary.empty.subtitle", "Add words that you frequently use or that are often misheard."},
    {"settings.vocabulary.empty.title", "No custom words yet"},
    {"settings.vocabulary.placeholder", "Add a word or phrase..."},
    {"settings.vocabulary.subtitle", "Add words or phrases to improve transcription accuracy for names, technical "
                                     "terms, or domain-specific vocabulary."},
    {"settings.vocabulary.tip1", "Add proper nouns, names, and brand names"},
    {"settings.vocabulary.tip2", "Include technical terms or jargon"},
    {"settings.vocabulary.tip3", "Add words that are often misheard or misspelled"},
    {"settings.vocabulary.tip4", "Use correct capitalization for names"},
    {"settings.vocabulary.tips.title", "Tips"},
    {"settings.vocabulary.title", "Custom Vocabulary"},

    {"about.copyright", "© 2026 The Quillmic developers · GNU General Public License, version 3 or later"},
    {"about.disclaimer", "Quillmic is not affiliated with or endorsed by OpenAI. Whisper is a trademark of OpenAI; "
                         "Quillmic uses the open-source Whisper models."},
    {"about.privacyBadge", "100% Offline • Your audio never leaves your device"},
    {"about.support.email", "Email support"},
    {"about.tagline", "Local voice-to-text transcription\nWhisper models on Quillmic's own on-device engine"},
    {"about.versionLabel", "Version"},

    {"acknowledgements.done", "Done"},
    {"acknowledgements.footnote", "Full license texts are available at the links above. Models are downloaded and run "
                                  "locally; their licenses apply to the model weights."},
    {"acknowledgements.intro",
     "Quillmic is built on open-source software. Thanks to the authors of these projects and models."},
    {"acknowledgements.libraries", "Libraries"},
    {"acknowledgements.models", "Models"},
    {"acknowledgements.title", "Acknowledgements"},
};

} // namespace

const QHash<QString, QString>& L10n::table() {
    static const QHash<QString, QString> texts = [] {
        QHash<QString, QString> built;
        built.reserve(static_cast<qsizetype>(std::size(entries)));
        for (const auto& [key, text] : entries) {
            built.insert(QString::fromUtf8(key), QString::fromUtf8(text));
        }
        return built;
    }();
    return texts;
}

QString L10n::format(const QString& format, const QList<QVariant>& args) {
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'%' && i + 1 < format.size() && next < args.size()) {
            const QChar kind = format.at(i + 1);
            if (kind == u'@') {
                out += args.at(next++).toString();
                ++i;
                continue;
            }
            if (kind == u'd') {
                out += QString::number(args.at(next++).toLongLong());
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

QString trSession(const QString& key, std::optional<bool> wayland, std::optional<bool> portal) {
    const bool onWayland = wayland ? *wayland : DisplaySession::isWaylandSession();
    if (onWayland) {
        const QString portalKey = key + QStringLiteral(".portal");
        if (L10n::table().contains(portalKey) &&
            (portal ? *portal : AccessibilityTrust::sessionGrantsThroughPortal())) {
            return L10n::table().value(portalKey);
        }
        const QString waylandKey = key + QStringLiteral(".wayland");
        if (L10n::table().contains(waylandKey)) {
            return L10n::table().value(waylandKey);
        }
    }
    return tr(key);
}

QString trShortcut(const QString& key, bool bindsToggleCommand) {
    const QString toggleKey = key + QStringLiteral(".toggle");
    if (bindsToggleCommand && L10n::table().contains(toggleKey)) {
        return L10n::table().value(toggleKey);
    }
    return trSession(key);
}

QString tr(const QString& key) {
    const auto& texts = L10n::table();
    const auto it = texts.constFind(key);
    if (it != texts.constEnd()) {
        return it.value();
    }
    static const SystemLog log(QStringLiteral("tech.zembo.app"), QStringLiteral("Localization"));
    log.error(QStringLiteral("Missing L10n key: %1"), {pub(key)});
    return key;
}
