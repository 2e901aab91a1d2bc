#pragma once

#include <string>
#include <string_view>

namespace qm::whisper {

// Bytes of the text over the bytes zlib (default level) makes of it; 0 for an empty text.
double compressionRatio(std::string_view text);

// Replaces every invalid UTF-8 sequence by U+FFFD, one per maximal invalid subpart (as Python's "replace").
std::string toValidUtf8(std::string_view bytes);

} // namespace qm::whisper
