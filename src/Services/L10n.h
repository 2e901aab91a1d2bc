#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// The built-in table of English interface texts, looked up by dotted key.
class L10n {
public:
    L10n() = delete;

    // Built once, on first use, thread-safely; never changed afterwards.
    static const QHash<QString, QString>& table();

    // Fills a table text's placeholders in one pass, in order: "%@" with a string, "%d" with an integer in
    // decimal. The arguments are never read as formats themselves, so a "%" in a message stays as it is. A
    // placeholder without an argument stays in the text.
    static QString format(const QString& format, const QList<QVariant>& args);
};

// The one lookup for interface texts: the table's text, or the key itself (logged as missing) when the table
// lacks it. Callable from any thread. Inside QObject subclasses QObject::tr hides this function: write ::tr.
QString tr(const QString& key);
// The text for the session the app runs in (or the one given): on a Wayland session the key's ".portal" variant
// where the grant is the desktop portal's remote control of the keyboard, else its ".wayland" variant, each where
// the table has one; else the key's own text.
QString trSession(const QString& key, std::optional<bool> wayland = std::nullopt,
                  std::optional<bool> portal = std::nullopt);
// The key's ".toggle" variant, which names the key the user binds to `quillmic --toggle`, where that key is what
// starts a recording (HotkeyManager::bindsToggleCommand) and the table has one; else trSession's text.
QString trShortcut(const QString& key, bool bindsToggleCommand);
