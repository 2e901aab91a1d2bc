#pragma once

#include <QAbstractButton>

#include <cstdint>

// One quick preset of the Shortcuts tab; accent-coloured while it is the active shortcut, the recommended one
// marked with a star and an orange outline while it is not.
class PresetShortcutButton : public QAbstractButton {
    Q_OBJECT
public:
    PresetShortcutButton(const QString& label, uint16_t keyCode, uint64_t modifiers, bool isRecommended,
                         QWidget* parent = nullptr);

    const uint16_t keyCode;
    const uint64_t modifiers;
    const bool isRecommended;

    bool isActive() const { return active; }
    void setActive(bool isActive);
    // Whether the star shows.
    bool showsStar() const { return isRecommended && !active; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active = false;
};
