#include "UI/AcknowledgementsView.h"

#include "Services/L10n.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QFrame* divider() {
    QFrame* line = Theme::divider(Qt::Horizontal);
    line->setObjectName(QStringLiteral("acknowledgementsDivider"));
    return line;
}

// Room left for the address beside the licence badge in a 560 px sheet.
constexpr int addressWidth = 330;

} // namespace

bool AcknowledgementsView::hasLink(const QString& url) {
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && !parsed.scheme().isEmpty() && !parsed.host().isEmpty();
}

AcknowledgementsView::AcknowledgementsView(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("acknowledgementsView"));
    setWindowTitle(::tr(QStringLiteral("acknowledgements.title")));
    setFixedSize(sheetSize);
    setWindowModality(Qt::WindowModal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    header->addWidget(Theme::label(::tr(QStringLiteral("acknowledgements.title")), Theme::Font::title2), 1);
    auto* done = new QPushButton(::tr(QStringLiteral("acknowledgements.done")));
    done->setObjectName(QStringLiteral("acknowledgementsDone"));
    done->setProperty("buttonStyle", QStringLiteral("bordered"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    layout->addLayout(header);
    layout->addWidget(divider());

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("acknowledgementsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(24);
    column->addWidget(Theme::label(::tr(QStringLiteral("acknowledgements.intro")), Theme::Font::callout,
                                   Theme::Foreground::secondary));
    QWidget* libraries = section(::tr(QStringLiteral("acknowledgements.libraries")), Acknowledgements::libraries());
    libraries->setObjectName(QStringLiteral("acknowledgementsLibraries"));
    column->addWidget(libraries);
    QWidget* models = section(::tr(QStringLiteral("acknowledgements.models")), Acknowledgements::models());
    models->setObjectName(QStringLiteral("acknowledgementsModels"));
    column->addWidget(models);
    QLabel* footnote = Theme::label(::tr(QStringLiteral("acknowledgements.footnote")), Theme::Font::caption,
                                    Theme::Foreground::tertiary);
    footnote->setContentsMargins(0, 4, 0, 0);
    column->addWidget(footnote);
    column->addStretch(1);
    scroll->setWidget(content);
    // After setWidget, which turns it on: the sheet's surface shows through.
    content->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);
}

QWidget* AcknowledgementsView::section(const QString& title, const QList<ThirdPartyComponent>& items) {
    auto* group = new QWidget;
    auto* layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(Theme::label(title, Theme::Font::headline));
    auto* card = CardFrame::card(10);
    auto* rows = new QVBoxLayout(card);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (i > 0) {
            rows->addWidget(divider());
        }
        QWidget* row = componentRow(items.at(i));
        row->setContentsMargins(12, 10, 12, 10);
        rows->addWidget(row);
    }
    layout->addWidget(card);
    return group;
}

QWidget* AcknowledgementsView::componentRow(const ThirdPartyComponent& item) {
    const Theme::ColorScheme scheme = Theme::scheme(palette());
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("acknowledgementsRow"));
    row->setAccessibleName(item.name);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* text = new QVBoxLayout;
    text->setSpacing(2);
    QLabel* name = Theme::label(item.name, Theme::Font::body);
    name->setObjectName(QStringLiteral("acknowledgementsName"));
    text->addWidget(name);
    if (hasLink(item.url)) {
        auto* link = new QLabel;
        link->setObjectName(QStringLiteral("acknowledgementsLink"));
        Theme::setFont(link, Theme::Font::caption);
        const QString shown =
            QFontMetrics(Theme::font(Theme::Font::caption)).elidedText(item.url, Qt::ElideRight, addressWidth);
        link->setTextFormat(Qt::RichText);
        link->setText(QStringLiteral("<a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3</a>")
                          .arg(QUrl(item.url).toString(QUrl::FullyEncoded).toHtmlEscaped(),
                               Theme::cssColor(Theme::foreground(scheme, Theme::Foreground::secondary)),
                               shown.toHtmlEscaped()));
        link->setToolTip(item.url);
        link->setOpenExternalLinks(true);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        text->addWidget(link);
    }
    layout->addLayout(text, 1);

    auto* badge = new CardFrame;
    badge->setObjectName(QStringLiteral("acknowledgementsLicense"));
    badge->setCapsule(true);
    QColor fill = Theme::foreground(scheme, Theme::Foreground::secondary);
    fill.setAlphaF(fill.alphaF() * 0.15f);
    badge->setFill(fill);
    auto* badgeLayout = new QHBoxLayout(badge);
    badgeLayout->setContentsMargins(8, 3, 8, 3);
    auto* license = new QLabel(item.license);
    license->setObjectName(QStringLiteral("acknowledgementsLicenseText"));
    QFont font = Theme::font(Theme::Font::caption);
    font.setWeight(QFont::Medium);
    license->setFont(font);
    badgeLayout->addWidget(license);
    layout->addWidget(badge, 0, Qt::AlignVCenter);
    return row;
}
