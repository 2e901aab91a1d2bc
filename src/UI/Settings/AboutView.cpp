#include "UI/Settings/AboutView.h"

#include "Services/L10n.h"
#include "Services/UpdaterService.h"
#include "UI/AcknowledgementsView.h"
#include "UI/Controls/AppIcon.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Controls/LinkButton.h"
#include "UI/Controls/Symbols.h"
#include "UI/Controls/WaveMark.h"
#include "UI/Theme.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {

// The bar logo on its ink tile, the same in both schemes but for the dark scheme's rim.
class LogoTile : public QWidget {
public:
    LogoTile() {
        setObjectName(QStringLiteral("aboutLogo"));
        setFixedSize(100, 100);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 26, 26);
        painter.fillPath(tile, Theme::ink());
        AppIcon::paintTileEdge(painter, QRectF(rect()), 26, Theme::scheme(palette()));
        WaveMark::paint(painter, QRectF(rect()).center(), {0.42, 1.0, 0.7, 0.28}, 7, 46);
    }
};

QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

} // namespace

QString AboutView::versionText(const QString& shortVersion, const QString& build) {
    const QString label = ::tr(QStringLiteral("about.versionLabel"));
    if (shortVersion.isEmpty()) {
        return label + QStringLiteral(" dev");
    }
    if (!build.isEmpty() && build != shortVersion) {
        return label + u' ' + shortVersion + QStringLiteral(" (") + build + u')';
    }
    return label + u' ' + shortVersion;
}

QString AboutView::versionText() {
    return versionText(QStringLiteral(QUILLMIC_VERSION), QStringLiteral(QUILLMIC_BUILD_NUMBER));
}

QString AboutView::supportAddress() {
    return QStringLiteral(QUILLMIC_SUPPORT_EMAIL);
}

std::optional<QUrl> AboutView::supportUrl(const QString& address) {
    const QString trimmed = address.trimmed();
    // One plain address: anything that would add headers, recipients or a body to the mail is refused.
    if (trimmed.isEmpty() || trimmed.count(u'@') != 1 || trimmed.startsWith(u'@') || trimmed.endsWith(u'@')) {
        return std::nullopt;
    }
    for (const QChar c : trimmed) {
        if (c.isSpace() || c == u'?' || c == u'&' || c == u',' || c == u';' || c == u'<' || c == u'>' || c == u'%' ||
            c == u'/' || c == u':') {
            return std::nullopt;
        }
    }
    const QUrl url(QStringLiteral("mailto:") + trimmed, QUrl::StrictMode);
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

AboutView::AboutView(UpdaterService& service, bool show, QWidget* parent)
    : AboutView(service, show, service.feedDeclared(), parent) {}

AboutView::AboutView(UpdaterService& service, bool show, bool feed, QWidget* parent)
    : QWidget(parent), updater(service), acknowledgementsShown(show), feedDeclared(feed) {
    setObjectName(QStringLiteral("AboutView"));

    auto* column = new QVBoxLayout(this);
    column->setSpacing(24);
    column->setContentsMargins(24, 24, 24, 24);
    column->addStretch(1);

    column->addWidget(new LogoTile, 0, Qt::AlignHCenter);

    auto* nameBlock = new QVBoxLayout;
    nameBlock->setSpacing(4);
    auto* name = new QLabel(QStringLiteral("Quillmic"));
    name->setObjectName(QStringLiteral("aboutName"));
    QFont nameFont = Theme::font(Theme::Font::body);
    nameFont.setPixelSize(34);
    nameFont.setWeight(QFont::Light);
    nameFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.6);
    name->setFont(nameFont);
    // The text colours come from the style sheet, which follows a change of scheme.
    Theme::setForeground(name, Theme::Foreground::primary);
    nameBlock->addWidget(centred(name));
    auto* version = new QLabel(versionText());
    version->setObjectName(QStringLiteral("aboutVersion"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    version->setFont(mono);
    Theme::setForeground(version, Theme::Foreground::secondary);
    nameBlock->addWidget(centred(version));
    if (feedDeclared) {
        checkButton = new LinkButton(::tr(QStringLiteral("updates.check")));
        checkButton->setObjectName(QStringLiteral("aboutCheckForUpdates"));
        checkButton->setFont(Theme::font(Theme::Font::caption));
        connect(checkButton, &QPushButton::clicked, this, [this] {
            if (feedDeclared) {
                updater.checkForUpdates();
            }
        });
        connect(&updater, &UpdaterService::canCheckForUpdatesChanged, this, &AboutView::updateCheckButton);
        nameBlock->addSpacing(2);
        nameBlock->addWidget(checkButton, 0, Qt::AlignHCenter);
        updateCheckButton();
    }
    column->addLayout(nameBlock);

    QLabel* tagline =
        centred(Theme::label(::tr(QStringLiteral("about.tagline")), Theme::Font::body, Theme::Foreground::secondary));
    tagline->setObjectName(QStringLiteral("aboutTagline"));
    column->addWidget(tagline);

    badge = new CardFrame;
    badge->setObjectName(QStringLiteral("aboutPrivacyBadge"));
    badge->setCapsule(true);
    QColor stroke = Theme::amber();
    stroke.setAlphaF(0.28f);
    badge->setStroke(stroke, 1);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(16, 10, 16, 10);
    badgeLayout->setSpacing(8);
    auto* lock = new QLabel;
    lock->setPixmap(Symbols::pixmap(QStringLiteral("lock.shield.fill"), Theme::amber(), 14, devicePixelRatioF()));
    badgeLayout->addWidget(lock);
    auto* privacy = new QLabel(::tr(QStringLiteral("about.privacyBadge")));
    privacy->setObjectName(QStringLiteral("aboutPrivacyText"));
    privacy->setFont(Theme::font(Theme::Font::caption));
    Theme::setForeground(privacy, Theme::Foreground::primary);
    badgeLayout->addWidget(privacy);
    column->addWidget(badge, 0, Qt::AlignHCenter);

    auto* links = new QVBoxLayout;
    links->setSpacing(8);
    links->setContentsMargins(0, 0, 0, 16);
    if (const std::optional<QUrl> mail = supportUrl(supportAddress())) {
        auto* support = new LinkButton(::tr(QStringLiteral("about.support.email")));
        support->setObjectName(QStringLiteral("aboutSupport"));
        support->setFont(Theme::font(Theme::Font::callout));
        support->setToolTip(mail->path());
        connect(support, &QPushButton::clicked, this, [url = *mail] { QDesktopServices::openUrl(url); });
        links->addWidget(support, 0, Qt::AlignHCenter);
    }
    auto* acknowledgements = new LinkButton(::tr(QStringLiteral("acknowledgements.title")));
    acknowledgements->setObjectName(QStringLiteral("aboutAcknowledgements"));
    connect(acknowledgements, &QPushButton::clicked, this, &AboutView::openAcknowledgements);
    links->addWidget(acknowledgements, 0, Qt::AlignHCenter);
    QLabel* copyright = centred(
        Theme::label(::tr(QStringLiteral("about.copyright")), Theme::Font::caption2, Theme::Foreground::tertiary));
    copyright->setObjectName(QStringLiteral("aboutCopyright"));
    links->addWidget(copyright);
    QLabel* disclaimer = centred(
        Theme::label(::tr(QStringLiteral("about.disclaimer")), Theme::Font::caption2, Theme::Foreground::tertiary));
    disclaimer->setObjectName(QStringLiteral("aboutDisclaimer"));
    disclaimer->setContentsMargins(24, 0, 24, 0);
    links->addWidget(disclaimer);
    column->addLayout(links);
    column->addStretch(1);

    fillBadge();

    if (acknowledgementsShown) {
        QMetaObject::invokeMethod(this, &AboutView::openAcknowledgements, Qt::QueuedConnection);
    }
}

void AboutView::fillBadge() {
    QColor fill = Theme::amber();
    fill.setAlphaF(Theme::scheme(palette()) == Theme::ColorScheme::dark ? 0.16f : 0.10f);
    badge->setFill(fill);
}

void AboutView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        fillBadge();
    }
}

AcknowledgementsView* AboutView::acknowledgementsSheet() const {
    return sheet.data();
}

void AboutView::updateCheckButton() {
    if (checkButton) {
        checkButton->setEnabled(updater.canCheckForUpdates());
    }
}

void AboutView::openAcknowledgements() {
    acknowledgementsShown = true;
    if (sheet) {
        sheet->raise();
        return;
    }
    sheet = new AcknowledgementsView(window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] { acknowledgementsShown = false; });
    sheet->open();
}
