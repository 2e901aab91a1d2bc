#include "UI/Controls/StatusColor.h"

#include "UI/Theme.h"

QColor statusColor(const TranscriptionState& state, bool isModelLoaded) {
    switch (state.kind()) {
    case TranscriptionState::Kind::Transcribing:
    case TranscriptionState::Kind::Formatting:
        return Theme::amber();
    case TranscriptionState::Kind::Recording:
        return Theme::amberSoft();
    case TranscriptionState::Kind::Error:
        return Theme::clay();
    case TranscriptionState::Kind::Idle:
        break;
    }
    return isModelLoaded ? Theme::moss() : Theme::stone();
}
