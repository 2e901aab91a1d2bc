#pragma once

#include <stdexcept>

namespace qm {

// Bad or missing model files: the message names the file and what is wrong with it.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

} // namespace qm
