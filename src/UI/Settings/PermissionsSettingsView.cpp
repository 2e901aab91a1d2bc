#include "UI/Settings/PermissionsSettingsView.h"

#include "App/AppState.h"
#include "Services/L10n.h"
#include "Services/PermissionsService.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Controls/Symbols.h"
#include "UI/Settings/PermissionRow.h"

#include <QEvent>
#include <QFrame>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

PermissionsSettingsView::PermissionsSettingsView(AppState& appState, QWidget* parent)
    : SettingsPage(parent), service(*appState.permissionsService()) {
    setObjectName(QStringLiteral("PermissionsSettingsView"));
    addHeader(::tr(QStringLiteral("settings.permissions.title")),
              ::tr(QStringLiteral("settings.permissions.subtitle")));

    QPointer<PermissionsService> permissions(&service);
    microphone = new PermissionRow(QStringLiteral("audio-input-microphone-symbolic"), Theme::systemRed(),
                                   ::tr(QStringLiteral("settings.permissions.microphone.title")),
                                   ::tr(QStringLiteral("settings.permissions.microphone.desc")),
                                   service.microphoneGranted(), [permissions] {
                                       if (permissions) {
                                           permissions->openMicrophoneSettings();
                                       }
                                   });
    microphone->setObjectName(QStringLiteral("microphonePermissionRow"));
    accessibility =
        new PermissionRow(QStringLiteral("preferences-desktop-accessibility-symbolic"), Theme::systemBlue(),
                          ::trSession(QStringLiteral("settings.permissions.accessibility.title")),
                          ::trSession(QStringLiteral("settings.permissions.accessibility.desc")),
                          service.accessibilityGranted(), [] { PermissionsService::isAccessibilityTrusted(true); });
    accessibility->setObjectName(QStringLiteral("accessibilityPermissionRow"));
    // Live, so a grant noticed by the service's polling shows at once.
    connect(&service, &PermissionsService::microphoneGrantedChanged, microphone, &PermissionRow::setGranted);
    connect(&service, &PermissionsService::accessibilityGrantedChanged, accessibility, &PermissionRow::setGranted);

    auto* box = CardFrame::card(12);
    box->setObjectName(QStringLiteral("permissionsBox"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addWidget(microphone);
    QFrame* divider = Theme::divider(Qt::Horizontal);
    divider->setObjectName(QStringLiteral("permissionRowDivider"));
    auto* dividerRow = new QHBoxLayout;
    dividerRow->setContentsMargins(56, 0, 0, 0);
    dividerRow->addWidget(divider);
    rows->addLayout(dividerRow);
    rows->addWidget(accessibility);
    addGroup(box);

    refreshButton = new QPushButton(::tr(QStringLiteral("settings.permissions.refresh")));
    refreshButton->setObjectName(QStringLiteral("refreshPermissionsButton"));
    refreshButton->setProperty("buttonStyle", QStringLiteral("bordered"));
    refreshButton->setIconSize(QSize(14, 14));
    paintRefreshSymbol();
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(refreshButton);
    buttonRow->addStretch(1);
    addGroup(buttonRow);
}

void PermissionsSettingsView::paintRefreshSymbol() {
    const Theme::ColorScheme scheme = Theme::scheme(palette());
    refreshButton->setIcon(
        Symbols::icon(QStringLiteral("arrow.clockwise"), Theme::foreground(scheme, Theme::Foreground::primary), 14));
}

void PermissionsSettingsView::changeEvent(QEvent* event) {
    SettingsPage::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        paintRefreshSymbol();
    }
}

QCoro::Task<void> PermissionsSettingsView::refresh() {
    QPointer<PermissionsService> permissions(&service);
    co_await permissions->checkMicrophonePermission();
    if (permissions) {
        permissions->setAccessibilityGranted(PermissionsService::isAccessibilityTrusted(false));
    }
}
