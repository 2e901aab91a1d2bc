#include "UI/MenuBarView.h"

#include "App/AppState.h"
#include "App/SingleInstance.h"
#include "Models/WhisperModel.h"
#include "Platform/Console.h"
#include "Platform/NotificationCenter.h"
#include "Services/HotkeyManager.h"
#include "Services/L10n.h"
#include "Services/PermissionsService.h"
#include "Services/UpdaterService.h"
#include "UI/Controls/AppIcon.h"
#include "UI/Controls/StatusColor.h"
#include "UI/MenuPermissionRow.h"
#include "UI/Settings/ToggleSwitch.h"
#include "UI/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QPixmap dotPixmap(const QColor& color, qreal ratio) {
    QPixmap pixmap(qRound(8 * ratio), qRound(8 * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, 8, 8));
    return pixmap;
}

// The application icon fitted into 22 × 22 and clipped to a rounded square of radius 5.
QPixmap headerIcon(qreal ratio, Theme::ColorScheme scheme) {
    QPixmap pixmap(qRound(22 * ratio), qRound(22 * ratio));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, 22, 22), 5, 5);
    painter.setClipPath(clip);
    AppIcon::quillmicAppIcon().paint(&painter, QRect(0, 0, 22, 22));
    painter.setClipping(false);
    AppIcon::paintTileEdge(painter, QRectF(0, 0, 22, 22), 5, scheme);
    return pixmap;
}

QLabel* textLabel(const QString& text, const QString& textStyle, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setProperty("textStyle", textStyle);
    return label;
}

QVBoxLayout* column(QWidget* host, int spacing) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QHBoxLayout* row(QWidget* host, int spacing) {
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

MenuBarView::MenuBarView(AppState& state, UpdaterService* updaterService, QWidget* parent)
    : QWidget(parent), updater(updaterService), appState(state) {
    setObjectName(QStringLiteral("menuBarView"));
    setAttribute(Qt::WA_StyledBackground);

    // The column is 320 wide with 16 of padding; when the popover is taller it sits in the middle.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("menuColumn"));
    content->setFixedWidth(320);
    outer->addWidget(content);
    outer->addStretch(1);

    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    layout->addWidget(buildHeader());
    layout->addWidget(divider());
    layout->addWidget(buildStatus());
    permissionsDivider = divider();
    permissionsDivider->setObjectName(QStringLiteral("permissionsDivider"));
    layout->addWidget(permissionsDivider);
    layout->addWidget(buildPermissions());
    layout->addWidget(divider());
    layout->addWidget(buildQuickSettings());
    layout->addWidget(divider());
    layout->addWidget(buildShortcut());
    layout->addWidget(divider());
    layout->addWidget(buildActions());

    // Every published change redraws; the level meter's stream is left out, since nothing here shows it.
    const auto redraw = [this] { refresh(); };
    connect(&appState, &AppState::transcriptionStateChanged, this, redraw);
    connect(&appState, &AppState::errorMessageChanged, this, redraw);
    connect(&appState, &AppState::modelLoadProgressChanged, this, redraw);
    connect(&appState, &AppState::isModelLoadedChanged, this, redraw);
    connect(&appState, &AppState::modelLoadFailedChanged, this, redraw);
    connect(&appState, &AppState::selectedModelChanged, this, redraw);
    connect(&appState, &AppState::languageChanged, this, redraw);
    connect(&appState, &AppState::formattingEnabledChanged, this, redraw);
    connect(&appState, &AppState::streamingModeChanged, this, redraw);
    // A grant given while the popover is open shows at the next poll, not only at the next other change.
    if (PermissionsService* permissions = appState.permissionsService()) {
        connect(permissions, &PermissionsService::microphoneGrantedChanged, this, redraw);
        connect(permissions, &PermissionsService::accessibilityGrantedChanged, this, redraw);
    }
    if (updater) {
        connect(updater, &UpdaterService::canCheckForUpdatesChanged, this, redraw);
    }
    refresh();
}

QFrame* MenuBarView::divider() {
    auto* line = new QFrame(this);
    line->setObjectName(QStringLiteral("divider"));
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    return line;
}

QWidget* MenuBarView::symbolLabel(SymbolIcon::Name symbol, const QString& text) {
    auto* host = new QWidget(this);
    auto* layout = row(host, 6);
    auto* icon = new QLabel(host);
    icon->setObjectName(QStringLiteral("symbol"));
    icon->setProperty("symbol", SymbolIcon::symbolName(symbol));
    icon->setPixmap(SymbolIcon::pixmap(symbol, 14, palette().color(QPalette::WindowText), devicePixelRatioF()));
    labelSymbols.append({icon, symbol});
    layout->addWidget(icon);
    layout->addWidget(textLabel(text, QStringLiteral("callout"), QStringLiteral("label"), host));
    return host;
}

QWidget* MenuBarView::buildHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("headerSection"));
    auto* layout = row(header, 8);
    appIcon = new QLabel(header);
    appIcon->setObjectName(QStringLiteral("appIcon"));
    appIcon->setFixedSize(22, 22);
    layout->addWidget(appIcon);
    layout->addWidget(
        textLabel(QStringLiteral("Quillmic"), QStringLiteral("headline"), QStringLiteral("productName"), header));
    layout->addStretch(1);

    auto* badge = new QWidget(header);
    badge->setObjectName(QStringLiteral("statusBadge"));
    auto* badgeLayout = row(badge, 4);
    statusDot = new QLabel(badge);
    statusDot->setObjectName(QStringLiteral("statusDot"));
    statusDot->setFixedSize(8, 8);
    badgeLayout->addWidget(statusDot);
    statusText = textLabel(QString(), QStringLiteral("caption"), QStringLiteral("statusText"), badge);
    setTone(statusText, QStringLiteral("secondary"));
    badgeLayout->addWidget(statusText);
    layout->addWidget(badge);
    return header;
}

QWidget* MenuBarView::buildStatus() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("statusSection"));
    auto* layout = column(section, 8);

    auto* modelRow = new QWidget(section);
    modelRow->setObjectName(QStringLiteral("modelRow"));
    auto* modelLayout = row(modelRow, 8);
    modelIcon = new QLabel(modelRow);
    modelIcon->setObjectName(QStringLiteral("modelIcon"));
    modelLayout->addWidget(modelIcon, 0, Qt::AlignTop);

    auto* modelState = new QWidget(modelRow);
    modelStateLayout = column(modelState, 4);
    auto* stateLayout = modelStateLayout;
    modelText = textLabel(QString(), QStringLiteral("caption"), QStringLiteral("modelText"), modelState);
    modelText->setWordWrap(true);
    stateLayout->addWidget(modelText);
    retryButton = new QPushButton(::tr(QStringLiteral("onboarding.model.retry")), modelState);
    retryButton->setObjectName(QStringLiteral("retryButton"));
    retryButton->setProperty("buttonStyle", QStringLiteral("bordered"));
    retryButton->setCursor(Qt::PointingHandCursor);
    connect(retryButton, &QPushButton::clicked, this, [this] { appState.startModelLoad(); });
    stateLayout->addWidget(retryButton, 0, Qt::AlignLeft);
    modelProgress = new QProgressBar(modelState);
    modelProgress->setObjectName(QStringLiteral("modelProgress"));
    modelProgress->setRange(0, 1000);
    modelProgress->setTextVisible(false);
    modelProgress->setFixedHeight(6);
    stateLayout->addWidget(modelProgress);
    modelLayout->addWidget(modelState, 1);
    layout->addWidget(modelRow);

    problemRow = new QWidget(section);
    problemRow->setObjectName(QStringLiteral("problemRow"));
    auto* problemLayout = row(problemRow, 8);
    problemIcon = new QLabel(problemRow);
    problemIcon->setObjectName(QStringLiteral("problemIcon"));
    problemLayout->addWidget(problemIcon, 0, Qt::AlignTop);
    problemText = textLabel(QString(), QStringLiteral("caption"), QStringLiteral("problemText"), problemRow);
    problemText->setWordWrap(true);
    // Messages come from services and users' files: shown as they are, never as markup.
    problemText->setTextFormat(Qt::PlainText);
    setTone(problemText, QStringLiteral("warning"));
    problemLayout->addWidget(problemText, 1);
    layout->addWidget(problemRow);
    return section;
}

QWidget* MenuBarView::buildPermissions() {
    permissionsSection = new QWidget(this);
    permissionsSection->setObjectName(QStringLiteral("permissionsSection"));
    auto* layout = column(permissionsSection, 8);
    layout->addWidget(textLabel(::tr(QStringLiteral("menubar.permissions.title")), QStringLiteral("captionStrong"),
                                QStringLiteral("permissionsTitle"), permissionsSection));
    PermissionsService* permissions = appState.permissionsService();
    microphoneRow = new MenuPermissionRow(
        SymbolIcon::Name::micFill, ::tr(QStringLiteral("settings.permissions.microphone.title")),
        permissions && permissions->microphoneGranted(),
        [permissions] {
            if (permissions) {
                permissions->openMicrophoneSettings();
            }
        },
        permissionsSection);
    microphoneRow->setObjectName(QStringLiteral("microphoneRow"));
    layout->addWidget(microphoneRow);
    accessibilityRow = new MenuPermissionRow(
        SymbolIcon::Name::accessibility, ::trSession(QStringLiteral("settings.permissions.accessibility.title")),
        permissions && permissions->accessibilityGranted(),
        // The trust test with the prompt; its answer is not used here, polling picks the grant up.
        [] { PermissionsService::isAccessibilityTrusted(true); }, permissionsSection);
    accessibilityRow->setObjectName(QStringLiteral("accessibilityRow"));
    layout->addWidget(accessibilityRow);
    return permissionsSection;
}

QWidget* MenuBarView::buildQuickSettings() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("quickSettings"));
    auto* layout = column(section, 10);
    auto* title = textLabel(::tr(QStringLiteral("menubar.quick.title")), QStringLiteral("captionStrong"),
                            QStringLiteral("quickTitle"), section);
    setTone(title, QStringLiteral("secondary"));
    layout->addWidget(title);

    auto* formattingRow = new QWidget(section);
    auto* formattingLayout = row(formattingRow, 8);
    formattingLayout->addWidget(
        symbolLabel(SymbolIcon::Name::wandAndStars, ::tr(QStringLiteral("settings.formatting.title"))));
    formattingLayout->addStretch(1);
    formattingToggle = new ToggleSwitch(formattingRow);
    formattingToggle->setObjectName(QStringLiteral("formattingToggle"));
    // The small control size of the popover.
    formattingToggle->setFixedSize(30, 18);
    formattingLayout->addWidget(formattingToggle);
    connect(formattingToggle, &ToggleSwitch::clicked, this,
            [this](bool checked) { appState.setFormattingEnabled(checked); });
    layout->addWidget(formattingRow);

    auto* modeRow = new QWidget(section);
    auto* modeLayout = row(modeRow, 8);
    modeLayout->addWidget(symbolLabel(SymbolIcon::Name::textAppend, ::tr(QStringLiteral("settings.dictation.mode"))));
    modeLayout->addStretch(1);
    modePicker = new QComboBox(modeRow);
    modePicker->setObjectName(QStringLiteral("modePicker"));
    modePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (AppState::StreamingMode mode : AppState::allStreamingModes()) {
        const QString raw = AppState::rawValue(mode);
        modePicker->addItem(::tr(QStringLiteral("dictation.mode.") + raw), raw);
    }
    connect(modePicker, &QComboBox::activated, this, [this](int index) {
        if (const auto mode = AppState::streamingModeFromRaw(modePicker->itemData(index).toString())) {
            appState.setStreamingMode(*mode);
        }
    });
    modeLayout->addWidget(modePicker);
    layout->addWidget(modeRow);

    auto* languageRow = new QWidget(section);
    auto* languageLayout = row(languageRow, 8);
    languageLayout->addWidget(
        symbolLabel(SymbolIcon::Name::globe, ::tr(QStringLiteral("settings.general.recognitionLanguage"))));
    languageLayout->addStretch(1);
    languagePicker = new QComboBox(languageRow);
    languagePicker->setObjectName(QStringLiteral("languagePicker"));
    languagePicker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (const auto& [code, key] : languageChoices()) {
        languagePicker->addItem(::tr(key), code);
    }
    connect(languagePicker, &QComboBox::activated, this,
            [this](int index) { appState.setLanguage(languagePicker->itemData(index).toString()); });
    languageLayout->addWidget(languagePicker);
    layout->addWidget(languageRow);
    return section;
}

QWidget* MenuBarView::buildShortcut() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("shortcutSection"));
    auto* layout = column(section, 4);
    auto* title = textLabel(::tr(QStringLiteral("menubar.shortcut.title")), QStringLiteral("caption"),
                            QStringLiteral("shortcutTitle"), section);
    setTone(title, QStringLiteral("secondary"));
    layout->addWidget(title);
    auto* shortcutRow = new QWidget(section);
    auto* rowLayout = row(shortcutRow, 8);
    shortcutText = textLabel(QString(), QStringLiteral("keycap"), QStringLiteral("shortcutText"), shortcutRow);
    shortcutText->setTextFormat(Qt::PlainText);
    rowLayout->addWidget(shortcutText);
    rowLayout->addStretch(1);
    shortcutHint = textLabel(::tr(QStringLiteral("menubar.shortcut.holdToRecord")), QStringLiteral("caption2"),
                             QStringLiteral("shortcutHint"), shortcutRow);
    setTone(shortcutHint, QStringLiteral("secondary"));
    rowLayout->addWidget(shortcutHint);
    layout->addWidget(shortcutRow);
    return section;
}

QWidget* MenuBarView::buildActions() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("actionsSection"));
    auto* layout = row(section, 12);
    const auto plainButton = [section](const QString& key, const QString& name, const QString& tone) {
        auto* button = new QPushButton(::tr(key), section);
        button->setObjectName(name);
        button->setProperty("buttonStyle", QStringLiteral("plain"));
        button->setProperty("tone", tone);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };

    QPushButton* settings = plainButton(QStringLiteral("menubar.actions.settings"), QStringLiteral("settingsButton"),
                                        QStringLiteral("accent"));
    connect(settings, &QPushButton::clicked, this,
            [] { NotificationCenter::defaultCenter().post(QStringLiteral("ShowSettings")); });
    layout->addWidget(settings);

    // Without a declared feed the button is not built at all.
    if (updater && updater->feedDeclared()) {
        checkForUpdatesButton = plainButton(QStringLiteral("updates.check"), QStringLiteral("checkForUpdatesButton"),
                                            QStringLiteral("accent"));
        connect(checkForUpdatesButton, &QPushButton::clicked, this, [this] {
            if (updater->feedDeclared()) {
                updater->checkForUpdates();
            }
        });
        layout->addWidget(checkForUpdatesButton);
    }
    layout->addStretch(1);

    QPushButton* restart = plainButton(QStringLiteral("menubar.actions.restart"), QStringLiteral("restartButton"),
                                       QStringLiteral("secondary"));
    connect(restart, &QPushButton::clicked, this, [] { relaunch(); });
    layout->addWidget(restart);
    QPushButton* quit =
        plainButton(QStringLiteral("menubar.actions.quit"), QStringLiteral("quitButton"), QStringLiteral("secondary"));
    connect(quit, &QPushButton::clicked, this, [] { QCoreApplication::quit(); });
    layout->addWidget(quit);
    return section;
}

void MenuBarView::setTone(QWidget* widget, const QString& tone) {
    if (widget->property("tone").toString() == tone) {
        return;
    }
    widget->setProperty("tone", tone);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

MenuBarView::ModelLine MenuBarView::modelLine(bool isModelLoaded, bool modelLoadFailed, double progress,
                                              const QString& selectedModel, const QString& failureText) {
    using Name = SymbolIcon::Name;
    if (isModelLoaded) {
        return {ModelLineKind::loaded, Name::checkmarkCircleFill, Theme::systemGreen(),
                L10n::format(::tr(QStringLiteral("menubar.status.modelLoaded")), {modelDisplayName(selectedModel)})};
    }
    const Name warningIcon = modelLoadFailed ? Name::exclamationmarkTriangleFill : Name::arrowDownCircle;
    if (modelLoadFailed) {
        return {ModelLineKind::failed, warningIcon, Theme::systemOrange(), failureText};
    }
    if (progress > 0) {
        return {ModelLineKind::loading, warningIcon, Theme::systemOrange(),
                ::tr(QStringLiteral("menubar.status.loadingModel"))};
    }
    return {ModelLineKind::notLoaded, warningIcon, Theme::systemOrange(),
            ::tr(QStringLiteral("menubar.status.modelNotLoaded"))};
}

QString MenuBarView::modelDisplayName(const QString& selectedModel) {
    const std::optional<WhisperModel> model = WhisperModelCatalog::model(selectedModel);
    return model ? model->name : selectedModel;
}

const QList<std::pair<QString, QString>>& MenuBarView::languageChoices() {
    static const QList<std::pair<QString, QString>> choices = {
        {QString(), QStringLiteral("lang.auto")},          {QStringLiteral("en"), QStringLiteral("lang.en")},
        {QStringLiteral("ru"), QStringLiteral("lang.ru")}, {QStringLiteral("zh"), QStringLiteral("lang.zh")},
        {QStringLiteral("es"), QStringLiteral("lang.es")}, {QStringLiteral("fr"), QStringLiteral("lang.fr")},
        {QStringLiteral("de"), QStringLiteral("lang.de")}, {QStringLiteral("ja"), QStringLiteral("lang.ja")},
        {QStringLiteral("ko"), QStringLiteral("lang.ko")}, {QStringLiteral("sr"), QStringLiteral("lang.sr")},
    };
    return choices;
}

void MenuBarView::relaunch() {
    const QString binary = QCoreApplication::applicationFilePath();
    // The new instance must not find this one still holding the name and hand over to it.
    SingleInstance::release(QDBusConnection::sessionBus());
    qint64 pid = 0;
    if (QProcess::startDetached(binary, {}, QString(), &pid)) {
        Console::print(QStringLiteral("[MenuBarView] Started a new instance, pid %1").arg(pid));
    } else {
        Console::print(QStringLiteral("[MenuBarView] Could not start a new instance of %1").arg(binary));
    }
    // Queued, so the click that asked for it has finished before the event loop ends.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
}

void MenuBarView::refresh() {
    const qreal ratio = devicePixelRatioF();
    const TranscriptionState state = appState.transcriptionState();

    if (appIcon->pixmap().isNull()) {
        appIcon->setPixmap(headerIcon(ratio, Theme::scheme(palette())));
    }
    const QColor dot = statusColor(state, appState.isModelLoaded());
    statusDot->setProperty("color", dot);
    statusDot->setPixmap(dotPixmap(dot, ratio));
    statusText->setText(state.localizedStatus());

    const ModelLine line = modelLine(appState.isModelLoaded(), appState.modelLoadFailed(), appState.modelLoadProgress(),
                                     appState.selectedModel(), appState.loadFailureText());
    modelIcon->setProperty("symbol", SymbolIcon::symbolName(line.icon));
    modelIcon->setPixmap(SymbolIcon::pixmap(line.icon, 13, line.iconColor, ratio));
    modelText->setText(line.text);
    setTone(modelText, line.kind == ModelLineKind::failed      ? QStringLiteral("warning")
                       : line.kind == ModelLineKind::notLoaded ? QStringLiteral("secondary")
                                                               : QString());
    // The failure text stands 6 above its Retry button, the loading text 4 above its bar.
    modelStateLayout->setSpacing(line.kind == ModelLineKind::failed ? 6 : 4);
    retryButton->setVisible(line.kind == ModelLineKind::failed);
    modelProgress->setVisible(line.kind == ModelLineKind::loading);
    modelProgress->setValue(qRound(std::clamp(appState.modelLoadProgress(), 0.0, 1.0) * 1000));

    const std::optional<QString> message = appState.errorMessage();
    problemRow->setVisible(message.has_value());
    if (message) {
        problemText->setText(*message);
        if (problemIcon->pixmap().isNull()) {
            problemIcon->setPixmap(
                SymbolIcon::pixmap(SymbolIcon::Name::exclamationmarkTriangleFill, 13, Theme::systemOrange(), ratio));
        }
    }

    PermissionsService* permissions = appState.permissionsService();
    const bool microphone = permissions && permissions->microphoneGranted();
    const bool accessibility = permissions && permissions->accessibilityGranted();
    const bool allGranted = microphone && accessibility;
    permissionsDivider->setVisible(!allGranted);
    permissionsSection->setVisible(!allGranted);
    microphoneRow->setGranted(microphone);
    accessibilityRow->setGranted(accessibility);

    formattingToggle->setChecked(appState.formattingEnabled());
    modePicker->setCurrentIndex(modePicker->findData(AppState::rawValue(appState.streamingMode())));
    languagePicker->setCurrentIndex(languagePicker->findData(appState.language()));

    // Where the shortcut reaches no Wayland window, the command the user's own key runs is what starts a recording
    // (the Shortcuts tab spells out the full command where the binary is not the one on PATH).
    const bool toggleKey = HotkeyManager::shared().bindsToggleCommand();
    shortcutText->setText(toggleKey ? QStringLiteral("quillmic --toggle") : HotkeyManager::shared().shortcutString());
    shortcutHint->setText(::trShortcut(QStringLiteral("menubar.shortcut.holdToRecord"), toggleKey));

    if (checkForUpdatesButton) {
        checkForUpdatesButton->setEnabled(updater->canCheckForUpdates());
    }
}

void MenuBarView::showEvent(QShowEvent* event) {
    // The shortcut and the grants are not observed: opening the popover reads them again.
    refresh();
    QWidget::showEvent(event);
}

void MenuBarView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        const QColor text = palette().color(QPalette::WindowText);
        for (const auto& [label, symbol] : labelSymbols) {
            label->setPixmap(SymbolIcon::pixmap(symbol, 14, text, devicePixelRatioF()));
        }
        // The icon's rim follows the scheme.
        if (appIcon) {
            appIcon->setPixmap(headerIcon(devicePixelRatioF(), Theme::scheme(palette())));
        }
    }
    QWidget::changeEvent(event);
}
