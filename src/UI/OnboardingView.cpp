#include "UI/OnboardingView.h"

#include "App/AppState.h"
#include "Coordinators/ModelSwitcher.h"
#include "Models/WhisperModel.h"
#include "Services/HotkeyManager.h"
#include "Services/L10n.h"
#include "Services/PermissionsService.h"
#include "Services/TranscriptionService.h"
#include "UI/Controls/LinkButton.h"
#include "UI/Controls/Symbols.h"
#include "UI/Settings/ModelCard.h"
#include "UI/Settings/ModelSettingsView.h"
#include "UI/Theme.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMetaEnum>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

constexpr int dotSize = 7;
constexpr int dotSpacing = 7;
constexpr int dotsTop = 22;
constexpr int pageWidth = 440;
constexpr int pageInset = 44;
constexpr int navInset = 22;
constexpr int fadeMs = 200;

// The dots and page symbols take the accent the application declares.
QColor accent() {
    return Theme::amber();
}

QFont boldFont(int pixels) {
    QFont font = Theme::font(Theme::Font::body);
    font.setPixelSize(pixels);
    font.setWeight(QFont::Bold);
    return font;
}

QLabel* centredLabel(const QString& text, Theme::Font style, Theme::Foreground level) {
    QLabel* label = Theme::label(text, style, level);
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QLabel* titleLabel(const QString& text, int pixels) {
    // A size outside the text styles: the label takes no style, or the style sheet would set the style's size.
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("onboardingTitle"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignHCenter);
    label->setFont(boldFont(pixels));
    Theme::setForeground(label, Theme::Foreground::primary);
    return label;
}

QLabel* subtitleLabel(const QString& text) {
    QLabel* label = centredLabel(text, Theme::Font::body, Theme::Foreground::secondary);
    label->setObjectName(QStringLiteral("onboardingSubtitle"));
    return label;
}

QLabel* symbolLabel(const QString& name, int size, const QColor& color, qreal dpr) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("onboardingSymbol"));
    label->setPixmap(Symbols::pixmap(name, color, size, dpr));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

QPushButton* prominentButton(const QString& text, const QString& objectName) {
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setProperty("buttonStyle", QStringLiteral("prominent"));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QWidget* pageColumn(int spacing = 16) {
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

QVBoxLayout* column(QWidget* widget) {
    return static_cast<QVBoxLayout*>(widget->layout());
}

QCoro::Task<void> askForMicrophone(QPointer<PermissionsService> perms) {
    if (perms) {
        co_await perms->checkMicrophonePermission();
    }
}

} // namespace

OnboardingView::OnboardingView(AppState& state, PermissionsService* permissions, std::function<void()> finish,
                               QWidget* parent)
    : QWidget(parent), perms(permissions), onFinish(std::move(finish)), appState(state) {
    setObjectName(QStringLiteral("onboardingView"));
    setFixedSize(560, 620);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The dots are painted into this band.
    layout->addSpacing(dotsTop + dotSize);
    // A page taller than the window (the model cards, or large fonts) scrolls instead of being cut short.
    scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("onboardingScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* contentHost = new QWidget;
    contentHost->setObjectName(QStringLiteral("onboardingContent"));
    contentLayout = new QVBoxLayout(contentHost);
    contentLayout->setContentsMargins(pageInset, 0, pageInset, 0);
    contentLayout->setSpacing(0);
    contentLayout->addStretch(1);
    contentLayout->addStretch(1);
    scroll->setWidget(contentHost);
    layout->addWidget(scroll, 1);

    auto* navBar = new QHBoxLayout;
    navBar->setContentsMargins(navInset, navInset, navInset, navInset);
    backButton = new QPushButton(::tr(QStringLiteral("onboarding.nav.back")));
    backButton->setObjectName(QStringLiteral("onboardingBackButton"));
    backButton->setProperty("buttonStyle", QStringLiteral("plain"));
    backButton->setCursor(Qt::PointingHandCursor);
    connect(backButton, &QPushButton::clicked, this, &OnboardingView::back);
    nextButton = prominentButton(::tr(QStringLiteral("onboarding.nav.next")), QStringLiteral("onboardingNextButton"));
    nextButton->setDefault(true);
    connect(nextButton, &QPushButton::clicked, this, &OnboardingView::next);
    navBar->addWidget(backButton);
    navBar->addStretch(1);
    navBar->addWidget(nextButton);
    layout->addLayout(navBar);

    if (perms) {
        connect(perms, &PermissionsService::microphoneGrantedChanged, this, &OnboardingView::refresh);
        connect(perms, &PermissionsService::accessibilityGrantedChanged, this, &OnboardingView::refresh);
    }
    connect(&appState, &AppState::isModelLoadedChanged, this, [this](bool loaded) {
        statusScrollWanted = statusScrollWanted || !loaded;
        refresh();
    });
    connect(&appState, &AppState::modelLoadProgressChanged, this, &OnboardingView::refresh);
    connect(&appState, &AppState::modelLoadFailedChanged, this, &OnboardingView::refresh);
    connect(&appState, &AppState::selectedModelChanged, this, &OnboardingView::refresh);
    connect(appState.modelSwitcher(), &ModelSwitcher::isSwitchingChanged, this, [this](bool switching) {
        if (!switching) {
            setModelReloading(false);
        }
    });
    connect(&appState, &AppState::lastTranscriptionChanged, this, [this](const QString& text) {
        showTranscription(text);
        refresh();
    });

    showPage();
}

std::optional<OnboardingView::Step> OnboardingView::stepFromRaw(int raw) {
    if (raw < 0 || raw >= stepCount) {
        return std::nullopt;
    }
    return static_cast<Step>(raw);
}

bool OnboardingView::isDotFilled(Step current, int dotIndex) {
    return dotIndex <= static_cast<int>(current);
}

QRectF OnboardingView::dotRect(int dotIndex) {
    const qreal rowWidth = stepCount * dotSize + (stepCount - 1) * dotSpacing;
    const qreal left = (560 - rowWidth) / 2;
    return QRectF(left + dotIndex * (dotSize + dotSpacing), dotsTop, dotSize, dotSize);
}

bool OnboardingView::canProceed() const {
    switch (currentStep) {
    case Step::microphone:
        return perms && perms->microphoneGranted();
    case Step::accessibility:
        return perms && perms->accessibilityGranted();
    default:
        return true;
    }
}

void OnboardingView::next() {
    if (currentStep == Step::done) {
        if (onFinish) {
            onFinish();
        }
        return;
    }
    if (const auto following = stepFromRaw(static_cast<int>(currentStep) + 1)) {
        setStep(*following);
    }
}

void OnboardingView::back() {
    if (const auto previous = stepFromRaw(static_cast<int>(currentStep) - 1)) {
        setStep(*previous);
    }
}

void OnboardingView::setStep(Step value) {
    currentStep = value;
    showPage();
}

void OnboardingView::showPage() {
    if (page) {
        contentLayout->removeWidget(page);
        page->hide();
        // Out of the tree at once, though its button's click may still be on the stack.
        page->setParent(nullptr);
        page->deleteLater();
    }
    controls = PageControls{};
    statusScrollWanted = true;
    switch (currentStep) {
    case Step::welcome:
        page = welcomeStep();
        break;
    case Step::microphone:
        page = microphoneStep();
        break;
    case Step::accessibility:
        page = accessibilityStep();
        break;
    case Step::model:
        page = modelStep();
        break;
    case Step::tryIt:
        page = tryItStep();
        break;
    case Step::done:
        page = doneStep();
        break;
    }
    page->setObjectName(QStringLiteral("onboardingPage-") +
                        QString::fromLatin1(QMetaEnum::fromType<Step>().valueToKey(static_cast<int>(currentStep))));
    page->setFixedWidth(pageWidth);
    contentLayout->insertWidget(1, page, 0, Qt::AlignHCenter);
    // A layout shows a new child of a visible widget only later, from the event loop.
    page->show();

    // The new page fades in; the effect goes once it is opaque, since it would keep the editor from painting its
    // cursor.
    auto* fade = new QGraphicsOpacityEffect(page);
    fade->setOpacity(0);
    page->setGraphicsEffect(fade);
    auto* animation = new QPropertyAnimation(fade, "opacity", fade);
    animation->setDuration(fadeMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QPropertyAnimation::finished, page, [target = page] { target->setGraphicsEffect(nullptr); });
    animation->start();

    refresh();
    if (currentStep == Step::model) {
        ensureModelLoading();
    }
}

void OnboardingView::refresh() {
    backButton->setVisible(currentStep != Step::welcome);
    nextButton->setText(::tr(currentStep == Step::done ? QStringLiteral("onboarding.nav.done")
                                                       : QStringLiteral("onboarding.nav.next")));
    nextButton->setEnabled(canProceed());

    const bool microphoneGranted = perms && perms->microphoneGranted();
    const bool accessibilityGranted = perms && perms->accessibilityGranted();
    const bool loaded = appState.isModelLoaded();
    bool confirmed = false;
    switch (currentStep) {
    case Step::microphone:
        confirmed = microphoneGranted;
        break;
    case Step::accessibility:
        confirmed = accessibilityGranted;
        break;
    case Step::model:
        confirmed = loaded;
        break;
    default:
        break;
    }
    if (controls.granted) {
        controls.granted->setVisible(confirmed);
    }
    if (controls.missing) {
        controls.missing->setVisible(!confirmed);
    }
    for (ModelCard* card : controls.cards) {
        const bool selected = appState.selectedModel() == card->model.id;
        card->setIsSelected(selected);
        card->setIsLoading(!loaded && selected);
    }
    if (controls.progress) {
        controls.progress->setValue(static_cast<int>(std::clamp(appState.modelLoadProgress(), 0.0, 1.0) * 1000));
        // A failed load is said as a failure beside Retry, whichever request started it: an empty bar under
        // "Loading model…" would promise progress that never comes.
        // A new load's first progress already counts, before the failure flag is cleared after it.
        const bool failed = !loaded && appState.modelLoadFailed() && appState.modelLoadProgress() <= 0;
        controls.progress->setVisible(!failed);
        controls.loadingText->setText(failed ? appState.loadFailureText()
                                             : ::tr(QStringLiteral("onboarding.model.loading")));
    }
    if (controls.success) {
        const bool worked = !appState.lastTranscription().isEmpty();
        controls.success->setVisible(worked);
        controls.placeholder->setVisible(!worked);
    }
    // The page's wrapped texts need their height at the page's width; less would squeeze them into the cards.
    if (page) {
        page->setMinimumHeight(page->heightForWidth(pageWidth));
    }
    // While the model is not loaded, its progress and Retry matter more than the page's symbol; scrolled to once
    // per page and per lost model, so the poll's refreshes leave the user's own scrolling alone.
    if (std::exchange(statusScrollWanted, false) && currentStep == Step::model && !loaded && controls.missing) {
        QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(controls.missing)] {
            if (target) {
                scroll->ensureWidgetVisible(target, 0, 0);
            }
        });
    }
    update();
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Theme::ColorScheme scheme = Theme::scheme(palette());
    painter.fillRect(rect(), Theme::surface(scheme));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor dim = Theme::secondaryLabel(scheme);
    dim.setAlphaF(dim.alphaF() * 0.3f);
    for (int index = 0; index < stepCount; ++index) {
        painter.setBrush(isDotFilled(currentStep, index) ? accent() : dim);
        painter.drawEllipse(dotRect(index));
    }
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (perms && !event->spontaneous()) {
        perms->startMonitoring();
    }
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // Return presses Next or Done, like a dialog's default button, wherever the focus is that leaves the key alone.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (nextButton->isEnabled()) {
            nextButton->click();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- pages

QWidget* OnboardingView::welcomeStep() {
    QWidget* widget = pageColumn();
    QPixmap badge(QSize(96, 96) * devicePixelRatioF());
    badge.setDevicePixelRatio(devicePixelRatioF());
    badge.fill(Qt::transparent);
    {
        QPainter painter(&badge);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent());
        painter.drawEllipse(QRectF(0, 0, 96, 96));
        Symbols::paint(painter, QStringLiteral("mic.fill"), Qt::white, QRectF(26, 26, 44, 44));
    }
    auto* circle = new QLabel;
    circle->setObjectName(QStringLiteral("onboardingSymbol"));
    circle->setPixmap(badge);
    circle->setAlignment(Qt::AlignHCenter);
    column(widget)->addWidget(circle);
    column(widget)->addWidget(titleLabel(::tr(QStringLiteral("onboarding.welcome.title")), 26));
    column(widget)->addWidget(subtitleLabel(::tr(QStringLiteral("onboarding.welcome.subtitle"))));
    return widget;
}

QWidget* OnboardingView::stepScaffold(const QString& icon, const QString& title, const QString& subtitle,
                                      QWidget* inner, int spacing) {
    QWidget* widget = pageColumn(spacing);
    column(widget)->addWidget(symbolLabel(icon, 40, accent(), devicePixelRatioF()));
    column(widget)->addWidget(titleLabel(title, 22));
    column(widget)->addWidget(subtitleLabel(subtitle));
    column(widget)->addSpacing(4);
    column(widget)->addWidget(inner);
    return widget;
}

QWidget* OnboardingView::grantedRow(const QString& text, const QString& objectName) {
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addStretch(1);
    auto* icon = new QLabel;
    icon->setPixmap(
        Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), Theme::systemGreen(), 16, devicePixelRatioF()));
    layout->addWidget(icon);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("grantedRowText"));
    label->setTextFormat(Qt::PlainText);
    Theme::setFont(label, Theme::Font::body);
    Theme::setTone(label, Theme::Tone::success);
    layout->addWidget(label);
    layout->addStretch(1);
    return row;
}

QWidget* OnboardingView::microphoneStep() {
    QWidget* inner = pageColumn(0);
    controls.granted =
        grantedRow(::tr(QStringLiteral("onboarding.microphone.granted")), QStringLiteral("microphoneGrantedRow"));
    column(inner)->addWidget(controls.granted);

    controls.missing = pageColumn(10);
    controls.missing->setObjectName(QStringLiteral("microphoneMissing"));
    QPushButton* allow =
        prominentButton(::tr(QStringLiteral("onboarding.microphone.allow")), QStringLiteral("allowMicrophoneButton"));
    connect(allow, &QPushButton::clicked, this, [this] { askForMicrophone(QPointer<PermissionsService>(perms)); });
    column(controls.missing)->addWidget(allow, 0, Qt::AlignHCenter);
    auto* openSettings = new LinkButton(::tr(QStringLiteral("onboarding.microphone.openSettings")));
    openSettings->setObjectName(QStringLiteral("openMicrophoneSettingsButton"));
    connect(openSettings, &QPushButton::clicked, this, [this] {
        if (perms) {
            perms->openMicrophoneSettings();
        }
    });
    column(controls.missing)->addWidget(openSettings, 0, Qt::AlignHCenter);
    QLabel* hint = centredLabel(::tr(QStringLiteral("onboarding.microphone.hint")), Theme::Font::caption,
                                Theme::Foreground::secondary);
    hint->setObjectName(QStringLiteral("microphoneHint"));
    column(controls.missing)->addWidget(hint);
    column(inner)->addWidget(controls.missing);

    return stepScaffold(QStringLiteral("mic.circle.fill"), ::tr(QStringLiteral("onboarding.microphone.title")),
                        ::tr(QStringLiteral("onboarding.microphone.subtitle")), inner);
}

QWidget* OnboardingView::accessibilityStep() {
    QWidget* inner = pageColumn(0);
    controls.granted =
        grantedRow(::tr(QStringLiteral("onboarding.accessibility.granted")), QStringLiteral("accessibilityGrantedRow"));
    column(inner)->addWidget(controls.granted);

    controls.missing = pageColumn(10);
    controls.missing->setObjectName(QStringLiteral("accessibilityMissing"));
    QPushButton* open = prominentButton(::trSession(QStringLiteral("onboarding.accessibility.openSettings")),
                                        QStringLiteral("openAccessibilitySettingsButton"));
    connect(open, &QPushButton::clicked, this, [this] {
        PermissionsService::isAccessibilityTrusted(true);
        if (perms) {
            perms->openAccessibilitySettings();
        }
    });
    column(controls.missing)->addWidget(open, 0, Qt::AlignHCenter);
    QLabel* hint = centredLabel(::trSession(QStringLiteral("onboarding.accessibility.hint")), Theme::Font::caption,
                                Theme::Foreground::secondary);
    hint->setObjectName(QStringLiteral("accessibilityHint"));
    column(controls.missing)->addWidget(hint);
    column(inner)->addWidget(controls.missing);

    return stepScaffold(QStringLiteral("accessibility"), ::trSession(QStringLiteral("onboarding.accessibility.title")),
                        ::trSession(QStringLiteral("onboarding.accessibility.subtitle")), inner);
}

QWidget* OnboardingView::modelStep() {
    // The tallest page: tighter than the others, so that with three cards and the note it fits the fixed window
    // with room to spare above and below.
    QWidget* inner = pageColumn(10);
    auto* cards = new QVBoxLayout;
    cards->setSpacing(8);
    for (const WhisperModel& model : WhisperModelCatalog::all()) {
        auto* card = new ModelCard(model, false, false, [this, id = model.id] { chooseModel(id); });
        cards->addWidget(card);
        controls.cards.append(card);
    }
    column(inner)->addLayout(cards);
    QLabel* note = centredLabel(ModelSettingsView::figuresNote, Theme::Font::caption2, Theme::Foreground::tertiary);
    note->setObjectName(QStringLiteral("modelFiguresNote"));
    column(inner)->addWidget(note);

    // The load's state takes one line, the same in both forms, so the page neither outgrows the window nor jumps
    // when the model arrives: the bar between "Loading model…" and Retry, or "Model loaded" in their place.
    auto* status = new QWidget;
    status->setObjectName(QStringLiteral("modelStatus"));
    auto* statusCell = new QGridLayout(status);
    statusCell->setContentsMargins(0, 0, 0, 0);
    controls.granted = grantedRow(::tr(QStringLiteral("onboarding.model.loaded")), QStringLiteral("modelLoadedRow"));
    controls.missing = new QWidget;
    controls.missing->setObjectName(QStringLiteral("modelLoading"));
    auto* loadingRow = new QHBoxLayout(controls.missing);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->setSpacing(10);
    QLabel* loading = Theme::label(::tr(QStringLiteral("onboarding.model.loading")), Theme::Font::caption,
                                   Theme::Foreground::secondary);
    loading->setObjectName(QStringLiteral("modelLoadingText"));
    controls.loadingText = loading;
    loading->setWordWrap(false);
    loadingRow->addWidget(loading);
    controls.progress = new QProgressBar;
    controls.progress->setObjectName(QStringLiteral("onboardingModelProgress"));
    controls.progress->setRange(0, 1000);
    controls.progress->setTextVisible(false);
    loadingRow->addWidget(controls.progress, 1, Qt::AlignVCenter);
    auto* retry = new LinkButton(::tr(QStringLiteral("onboarding.model.retry")));
    retry->setObjectName(QStringLiteral("retryDownloadButton"));
    retry->setFont(Theme::font(Theme::Font::caption));
    connect(retry, &QPushButton::clicked, this, [this] { reloadModel(appState.selectedModel()); });
    loadingRow->addWidget(retry);
    for (QWidget* form : {controls.granted, controls.missing}) {
        QSizePolicy policy = form->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        form->setSizePolicy(policy);
        statusCell->addWidget(form, 0, 0, Qt::AlignVCenter);
    }
    column(inner)->addWidget(status);

    return stepScaffold(QStringLiteral("cpu"), ::tr(QStringLiteral("onboarding.model.title")),
                        ::tr(QStringLiteral("onboarding.model.subtitle")), inner, 10);
}

QWidget* OnboardingView::tryItStep() {
    QWidget* inner = pageColumn(12);
    controls.editor = new QPlainTextEdit;
    controls.editor->setObjectName(QStringLiteral("tryItEditor"));
    controls.editor->setFont(Theme::font(Theme::Font::body));
    controls.editor->setFixedHeight(90);
    controls.editor->setPlainText(appState.lastTranscription());
    column(inner)->addWidget(controls.editor);
    controls.success = grantedRow(::tr(QStringLiteral("onboarding.tryIt.success")), QStringLiteral("tryItSuccessRow"));
    column(inner)->addWidget(controls.success);
    controls.placeholder = centredLabel(::tr(QStringLiteral("onboarding.tryIt.placeholder")), Theme::Font::caption,
                                        Theme::Foreground::secondary);
    controls.placeholder->setObjectName(QStringLiteral("tryItPlaceholder"));
    column(inner)->addWidget(controls.placeholder);

    return stepScaffold(
        QStringLiteral("keyboard"), ::tr(QStringLiteral("onboarding.tryIt.title")),
        ::trShortcut(QStringLiteral("onboarding.tryIt.subtitle"), HotkeyManager::shared().bindsToggleCommand()), inner);
}

QWidget* OnboardingView::doneStep() {
    QWidget* widget = pageColumn();
    column(widget)->addWidget(symbolLabel(QStringLiteral("checkmark.circle.fill"), 52, accent(), devicePixelRatioF()));
    column(widget)->addWidget(titleLabel(::tr(QStringLiteral("onboarding.done.title")), 26));
    column(widget)->addWidget(subtitleLabel(
        ::trShortcut(QStringLiteral("onboarding.done.subtitle"), HotkeyManager::shared().bindsToggleCommand())));
    return widget;
}

// ---- the try-out editor

void OnboardingView::showTranscription(const QString& text) {
    if (!controls.editor) {
        return;
    }
    // A dictation made with the editor focused types its text into it, shortly after the text is stored here:
    // showing it as well would put it there twice.
    if (controls.editor->hasFocus() && isActiveWindow()) {
        return;
    }
    controls.editor->setPlainText(text);
    controls.editor->moveCursor(QTextCursor::End);
}

// ---- the speech model

void OnboardingView::chooseModel(const QString& modelId) {
    if (appState.selectedModel() == modelId && appState.isModelLoaded()) {
        return;
    }
    appState.setSelectedModel(modelId);
    reloadModel(modelId);
}

void OnboardingView::setModelReloading(bool value) {
    modelReloadingValue = value;
    refresh();
}

void OnboardingView::reloadModel(const QString& modelId) {
    setModelReloading(true);
    appState.modelSwitcher()->switchTo(modelId);
}

void OnboardingView::ensureModelLoading() {
    if (appState.isModelLoaded() || modelReloadingValue || appState.modelSwitcher()->isSwitching()) {
        return;
    }
    runEnsureLoad();
}

QCoro::Task<void> OnboardingView::runEnsureLoad() {
    QPointer<AppState> state(&appState);
    const QString modelId = state->selectedModel();
    co_await state->transcriptionService()->loadModel(modelId, std::nullopt);
    if (state) {
        state->setIsModelLoaded(state->transcriptionService()->isModelLoaded());
    }
}
