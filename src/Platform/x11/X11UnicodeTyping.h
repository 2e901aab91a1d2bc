#pragma once

#include <QString>

#include <cstddef>
#include <vector>

// Pure planning for typing arbitrary text through keycodes that are remapped for the moment.
namespace X11UnicodeTyping {

using Keysym = unsigned long; // X11 KeySym

// One keysym per code point, in order: Latin-1 characters are their own keysym, every other character the
// Unicode keysym 0x01000000 | code point. Line feed, carriage return (a CR LF pair counts once) and tab become
// Return and Tab; other control characters have no keysym and are left out.
std::vector<Keysym> keysymsForText(const QString& text);

// The keysyms cut into consecutive runs that each need at most spareKeycodes distinct keysyms, so every run
// can be typed with one keymap change. spareKeycodes must be at least 1.
std::vector<std::vector<Keysym>> batchesForSpareKeycodes(const std::vector<Keysym>& keysyms, std::size_t spareKeycodes);

} // namespace X11UnicodeTyping
