#include "UI/Settings/ModelSettingsView.h"

#include "App/AppState.h"
#include "Coordinators/ModelSwitcher.h"
#include "Models/WhisperModel.h"
#include "Platform/NotificationCenter.h"
#include "Services/L10n.h"
#include "Services/TranscriptionService.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Controls/LinkButton.h"
#include "UI/Controls/Symbols.h"
#include "UI/Settings/ModelCard.h"
#include "UI/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

const QColor systemGreen(52, 199, 89);
const QColor systemYellow(255, 204, 0);

QPixmap statusBadge(bool loaded, qreal dpr) {
    const QColor color = loaded ? systemGreen : systemYellow;
    QPixmap pixmap(QSize(40, 40) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor disc = color;
    disc.setAlphaF(0.2f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    painter.drawEllipse(QRectF(0, 0, 40, 40));
    Symbols::paint(painter, loaded ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("arrow.down.circle.fill"),
                   color, QRectF(10, 10, 20, 20));
    return pixmap;
}

} // namespace

ModelSettingsView::ModelSettingsView(AppState& state, bool isReloading, QWidget* parent)
    : SettingsPage(parent), appState(state), reloading(isReloading) {
    setObjectName(QStringLiteral("ModelSettingsView"));
    addHeader(::tr(QStringLiteral("settings.model.title")), ::tr(QStringLiteral("settings.model.subtitle")));

    auto* status = CardFrame::card(12);
    status->setObjectName(QStringLiteral("modelStatusRow"));
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(16, 16, 16, 16);
    statusLayout->setSpacing(12);
    statusIcon = new QLabel;
    statusIcon->setObjectName(QStringLiteral("modelStatusIcon"));
    statusIcon->setFixedSize(40, 40);
    statusLayout->addWidget(statusIcon);
    auto* statusText = new QVBoxLayout;
    statusText->setSpacing(2);
    statusTitle = Theme::label(QString(), Theme::Font::headline);
    statusTitle->setObjectName(QStringLiteral("modelStatusTitle"));
    statusModel = Theme::label(QString(), Theme::Font::caption, Theme::Foreground::secondary);
    statusModel->setObjectName(QStringLiteral("modelStatusModel"));
    statusText->addWidget(statusTitle);
    statusText->addWidget(statusModel);
    statusLayout->addLayout(statusText, 1);
    progressBar = new QProgressBar;
    progressBar->setObjectName(QStringLiteral("modelLoadProgress"));
    progressBar->setRange(0, 1000);
    progressBar->setTextVisible(false);
    progressBar->setFixedWidth(100);
    statusLayout->addWidget(progressBar);
    addGroup(status);

    auto* choice = new QVBoxLayout;
    choice->setSpacing(12);
    QLabel* selectTitle = Theme::label(::tr(QStringLiteral("settings.model.selectTitle")), Theme::Font::headline);
    choice->addWidget(selectTitle);
    auto* cardColumn = new QVBoxLayout;
    cardColumn->setSpacing(10);
    for (const WhisperModel& model : WhisperModelCatalog::all()) {
        auto* card = new ModelCard(model, false, false, [this, id = model.id] { selectModel(id, std::nullopt); });
        cardColumn->addWidget(card);
        modelCards.append(card);
    }
    choice->addLayout(cardColumn);
    QLabel* note = Theme::label(figuresNote, Theme::Font::caption2, Theme::Foreground::tertiary);
    note->setObjectName(QStringLiteral("modelFiguresNote"));
    choice->addWidget(note);
    addGroup(choice);

    restartButton = new LinkButton(::tr(QStringLiteral("settings.model.restartOnboarding")));
    restartButton->setObjectName(QStringLiteral("restartOnboardingButton"));
    connect(restartButton, &QPushButton::clicked, this, &ModelSettingsView::restartOnboarding);
    auto* restartRow = new QVBoxLayout;
    restartRow->setContentsMargins(0, 4, 0, 0);
    restartRow->addWidget(restartButton, 0, Qt::AlignLeft);
    addGroup(restartRow);

    connect(&appState, &AppState::isModelLoadedChanged, this, &ModelSettingsView::refresh);
    connect(&appState, &AppState::modelLoadProgressChanged, this, &ModelSettingsView::refresh);
    connect(&appState, &AppState::selectedModelChanged, this, &ModelSettingsView::refresh);
    connect(appState.modelSwitcher(), &ModelSwitcher::isSwitchingChanged, this, &ModelSettingsView::refresh);
    refresh();
}

void ModelSettingsView::selectModel(const QString& modelId, const std::optional<QString>& repo) {
    if (modelId == appState.selectedModel() && appState.isModelLoaded()) {
        return;
    }
    appState.setSelectedModel(modelId);
    appState.modelSwitcher()->switchTo(modelId, repo);
    setReloading(true);
}

void ModelSettingsView::restartOnboarding() {
    appState.setOnboardingCompleted(false);
    NotificationCenter::defaultCenter().post(QStringLiteral("ShowOnboarding"));
}

void ModelSettingsView::setReloading(bool value) {
    reloading = value;
    refresh();
}

void ModelSettingsView::refresh() {
    reloading = reloading && appState.modelSwitcher()->isSwitching();
    const bool loaded = appState.isModelLoaded();
    statusIcon->setPixmap(statusBadge(loaded, devicePixelRatioF()));
    statusTitle->setText(
        ::tr(loaded ? QStringLiteral("settings.model.ready") : QStringLiteral("settings.model.loading")));
    statusModel->setText(appState.selectedModel());
    const double progress = appState.modelLoadProgress();
    progressBar->setVisible(!loaded && progress > 0);
    progressBar->setValue(static_cast<int>(std::clamp(progress, 0.0, 1.0) * 1000));
    for (ModelCard* card : modelCards) {
        const bool selected = appState.selectedModel() == card->model.id;
        card->setIsSelected(selected);
        card->setIsLoading(reloading && selected);
    }
}
