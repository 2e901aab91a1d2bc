#pragma once

#include "Models/TranscriptionState.h"
#include "UI/FloatingWidgetPanel.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include <chrono>
#include <optional>

class AppState;
class FloatingWidgetView;
class QMenu;
class WidgetLayoutModel;

// Decides when the always-on-top recording widget is shown, makes its panel once, widens it while a dictation
// runs and narrows it after, moves it with the user's drag and remembers where it was left. Main thread only.
//
// Positions are in bottom-left coordinates (y up from the bottom of the main screen), as the stored keys hold
// them; the panel's Qt geometry is converted at the window boundary.
class FloatingWidgetController : public QObject {
    Q_OBJECT
public:
    static constexpr int expansionAnimationMs = 220;
    static constexpr std::chrono::milliseconds collapseFrameDelay{280};
    static inline const QString leftXKey = QStringLiteral("floatingWidgetLeftX");
    static inline const QString bottomYKey = QStringLiteral("floatingWidgetBottomY");

    explicit FloatingWidgetController(AppState* appState, QObject* parent = nullptr);
    ~FloatingWidgetController() override;

    // Shows the widget when its setting is on and onboarding is completed, hides it otherwise.
    void applyVisibility();
    void setExpanded(bool expanded);
    void hide();
    FloatingWidgetPanel* ensurePanel();
    void applyExpansionFrame(bool expanded);
    void persistPosition();
    QPointF clampedOrigin(QSizeF size) const;
    void dragMoved();
    void dragEnded();
    QPointF savedAnchor() const;
    QMenu* widgetMenu();

    void openSettingsFromWidget();
    void quitFromWidget();

    // For the tests and the screenshots: what exists and is on screen now.
    FloatingWidgetPanel* panelWindow() const { return panel; }
    FloatingWidgetView* view() const { return contentView; }
    WidgetLayoutModel* layoutModel() const { return layout; }
    bool isShown() const;
    bool expandedNow() const { return isExpanded; }
    QPointF anchor() const { return {anchorLeftX, anchorBottomY}; }
    // The panel's frame in bottom-left coordinates.
    QRectF panelFrame() const;

private:
    void transcriptionStateDelivered(const TranscriptionState& state);
    // The visible frame of the panel's screen, else of the main screen, in bottom-left coordinates.
    std::optional<QRectF> screenFrame() const;
    void setPanelFrame(const QRectF& frame);
    void screensChanged();

    QPointer<AppState> appState;
    QPointer<FloatingWidgetPanel> panel;
    FloatingWidgetView* contentView = nullptr;
    bool isExpanded = false;
    WidgetLayoutModel* layout;
    double anchorLeftX = 0;
    double anchorBottomY = 0;
    std::optional<QPointF> dragGrabOffset;
    std::optional<TranscriptionState> lastState;
};
