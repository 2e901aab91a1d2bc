#include "UI/Settings/ShortcutRecorderField.h"

#include "Platform/KeyboardHooks.h"
#include "Services/L10n.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr uint16_t escapeKey = 53;
constexpr uint64_t shiftFlag = 0x20000;
constexpr uint64_t controlFlag = 0x40000;
constexpr uint64_t optionFlag = 0x80000;
constexpr uint64_t commandFlag = 0x100000;

// F1 to F12: the tap takes them without a modifier, and so does the preset "Fn+F5".
bool isFunctionKey(uint16_t keyCode) {
    for (uint16_t code : {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111}) {
        if (code == keyCode) {
            return true;
        }
    }
    return false;
}

bool isModifier(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
        return true;
    default:
        return false;
    }
}

} // namespace

ShortcutRecorderField::ShortcutRecorderField(std::shared_ptr<KeyboardHooks> keyboard, QWidget* parent)
    : QWidget(parent), hooks(std::move(keyboard)) {
    setObjectName(QStringLiteral("shortcutRecorderField"));
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    Theme::setFont(this, Theme::Font::bodyMedium);
}

ShortcutRecorderField::~ShortcutRecorderField() {
    stopMonitoring();
}

void ShortcutRecorderField::startMonitoring() {
    if (monitoring) {
        return;
    }
    monitoring = true;
    // The application's own key events, like a local monitor: no keyboard grab, so the global shortcut's
    // grab still takes its chord first.
    qApp->installEventFilter(this);
    setFocus(Qt::OtherFocusReason);
}

void ShortcutRecorderField::stopMonitoring() {
    if (!monitoring) {
        return;
    }
    monitoring = false;
    qApp->removeEventFilter(this);
}

uint64_t ShortcutRecorderField::modifierMask(Qt::KeyboardModifiers modifiers) {
    uint64_t mask = 0;
    if (modifiers & Qt::ControlModifier) {
        mask |= controlFlag;
    }
    if (modifiers & Qt::AltModifier) {
        mask |= optionFlag;
    }
    if (modifiers & Qt::ShiftModifier) {
        mask |= shiftFlag;
    }
    if (modifiers & Qt::MetaModifier) {
        mask |= commandFlag;
    }
    return mask;
}

ShortcutRecorderField::Answer ShortcutRecorderField::answer(std::optional<uint16_t> keyCode, uint64_t modifiers,
                                                            bool isModifierKey) {
    if (keyCode == escapeKey) {
        return Answer::cancel;
    }
    if (keyCode == 63 || keyCode == 179) {
        return Answer::accept;
    }
    if (isModifierKey) {
        return Answer::ignore;
    }
    if (!keyCode) {
        return Answer::refuse;
    }
    if (modifiers != 0 || isFunctionKey(*keyCode)) {
        return Answer::accept;
    }
    return Answer::refuse;
}

bool ShortcutRecorderField::eventFilter(QObject* watched, QEvent* event) {
    (void)watched;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claimed, so no menu or button shortcut fires meanwhile; the press arrives next.
        event->accept();
        return true;
    case QEvent::KeyPress:
        handleKeyPress(static_cast<QKeyEvent*>(event));
        return true;
    case QEvent::KeyRelease:
        return true;
    default:
        return false;
    }
}

void ShortcutRecorderField::handleKeyPress(QKeyEvent* event) {
    if (event->isAutoRepeat()) {
        return;
    }
    std::optional<uint16_t> keyCode =
        hooks ? hooks->virtualKeyForNativeKey(event->nativeScanCode(), event->nativeVirtualKey()) : std::nullopt;
    if (!keyCode && event->key() == Qt::Key_Escape) {
        keyCode = escapeKey;
    }
    const uint64_t mask = modifierMask(event->modifiers());
    switch (answer(keyCode, mask, isModifier(event->key()))) {
    case Answer::ignore:
        return;
    case Answer::cancel:
        if (onCancel) {
            onCancel();
        }
        return;
    case Answer::accept:
        if (onShortcutRecorded) {
            onShortcutRecorded(*keyCode, mask);
        }
        return;
    case Answer::refuse:
        QApplication::beep();
        return;
    }
}

void ShortcutRecorderField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath field;
    field.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    painter.fillPath(field, palette().color(QPalette::Base));
    painter.setPen(QPen(Theme::systemBlue(), 2));
    painter.drawPath(field);
    painter.setPen(Theme::secondaryLabel(Theme::scheme(palette())));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, ::tr(QStringLiteral("settings.shortcuts.recorder.typeHint")));
}
