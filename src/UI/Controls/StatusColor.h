#pragma once

#include "Models/TranscriptionState.h"

#include <QColor>

// The one mapping from the dictation state to a palette colour, shared by the status dot and the popover badge.
QColor statusColor(const TranscriptionState& state, bool isModelLoaded);
