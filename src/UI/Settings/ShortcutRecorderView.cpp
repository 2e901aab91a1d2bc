#include "UI/Settings/ShortcutRecorderView.h"

#include "UI/Settings/KeyCap.h"
#include "UI/Settings/SettingsPage.h"
#include "UI/Settings/ShortcutRecorderField.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

ShortcutRecorderView::ShortcutRecorderView(std::shared_ptr<KeyboardHooks> keyboard, QWidget* parent)
    : QWidget(parent), hooks(std::move(keyboard)), row(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("shortcutRecorderView"));
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    rebuild();
}

ShortcutRecorderField* ShortcutRecorderView::field() const {
    return recorderField.data();
}

QStringList ShortcutRecorderView::parseShortcut(const QString& shortcut) {
    QStringList parts;
    QString rest = shortcut;
    for (const QString& glyph : {QStringLiteral("⌃"), QStringLiteral("⌥"), QStringLiteral("⇧"), QStringLiteral("⌘")}) {
        if (rest.startsWith(glyph)) {
            parts << glyph << QStringLiteral("+");
            rest.remove(0, glyph.size());
        }
    }
    if (!rest.isEmpty()) {
        parts << rest;
    } else if (parts.isEmpty()) {
        return parts;
    }
    if (parts.last() == QStringLiteral("+")) {
        parts.removeLast();
    }
    return parts;
}

void ShortcutRecorderView::setShortcut(const QString& shortcut) {
    currentShortcut = shortcut;
    rebuild();
}

void ShortcutRecorderView::setRecording(bool value) {
    if (recording == value) {
        return;
    }
    recording = value;
    rebuild();
}

void ShortcutRecorderView::rebuild() {
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget == recorderField) {
                // The field may be the one reporting right now: stop it here, delete it once it has returned.
                recorderField->stopMonitoring();
                widget->hide();
                widget->deleteLater();
            } else {
                delete widget;
            }
        }
        delete item;
    }
    if (recording) {
        recorderField = new ShortcutRecorderField(hooks, this);
        recorderField->onShortcutRecorded = [this](uint16_t keyCode, uint64_t modifiers) {
            if (onShortcutRecorded) {
                onShortcutRecorded(keyCode, modifiers);
            }
        };
        recorderField->onCancel = [this] {
            if (onCancel) {
                onCancel();
            }
        };
        row->addWidget(recorderField);
        // One turn later, once the field is on screen.
        QTimer::singleShot(0, recorderField, [field = recorderField] {
            if (field) {
                field->startMonitoring();
            }
        });
        return;
    }
    recorderField = nullptr;
    for (const QString& part : parseShortcut(currentShortcut)) {
        if (part == QStringLiteral("+")) {
            row->addWidget(SettingsPage::text(part, Theme::Font::body, true));
        } else {
            row->addWidget(new KeyCap(part, this));
        }
    }
}
