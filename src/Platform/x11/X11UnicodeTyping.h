#pragma once

#include <QString>

#include <vector>

// The keysyms that type a text on X11, one key press each.
namespace X11UnicodeTyping {

using Keysym = unsigned long; // X11 KeySym

// One keysym per code point, in order: Latin-1 characters are their own keysym, every other character its named
// keysym where X11 has one (Cyrillic, Greek, Latin extensions, ...), else the Unicode keysym 0x01000000 | code
// point. Line feed, carriage return (a CR LF pair counts once) and tab become
// Return and Tab; other control characters have no keysym and are left out.
std::vector<Keysym> keysymsForText(const QString& text);

} // namespace X11UnicodeTyping
