#include "UI/Settings/ModelCard.h"

#include "UI/Controls/ProgressSpinner.h"
#include "UI/Controls/Symbols.h"
#include "UI/Theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr int checkMarkSize = 20;
}

ModelCard::ModelCard(WhisperModel shownModel, bool isSelected, bool isLoading, std::function<void()> onClick,
                     QWidget* parent)
    : QAbstractButton(parent), model(std::move(shownModel)), action(std::move(onClick)), selected(isSelected),
      loading(isLoading) {
    setObjectName(objectNameFor(model.id));
    setAccessibleName(model.name);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action) {
            action();
        }
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);

    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(8);
    nameLabel = Theme::label(model.name, Theme::Font::headline);
    nameLabel->setObjectName(QStringLiteral("modelCardName"));
    nameLabel->setWordWrap(false);
    spinner = new ProgressSpinner(12);
    spinner->setObjectName(QStringLiteral("modelCardSpinner"));
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(spinner);
    nameRow->addStretch();
    column->addLayout(nameRow);

    detailLabel = new QLabel(WhisperModelCatalog::detail(model));
    detailLabel->setObjectName(QStringLiteral("modelCardDetail"));
    detailLabel->setTextFormat(Qt::PlainText);
    column->addWidget(detailLabel);

    summaryLabel = Theme::label(model.summary, Theme::Font::caption, Theme::Foreground::secondary);
    summaryLabel->setObjectName(QStringLiteral("modelCardSummary"));
    column->addWidget(summaryLabel);
    row->addLayout(column, 1);

    row->addSpacing(8);
    checkMark = new QLabel;
    checkMark->setObjectName(QStringLiteral("modelCardCheck"));
    checkMark->setFixedSize(checkMarkSize, checkMarkSize);
    row->addWidget(checkMark, 0, Qt::AlignTop);

    restyle();
}

QString ModelCard::objectNameFor(const QString& modelId) {
    return QStringLiteral("modelCard-") + modelId;
}

void ModelCard::setIsSelected(bool value) {
    selected = value;
    restyle();
}

void ModelCard::setIsLoading(bool value) {
    loading = value;
    restyle();
}

void ModelCard::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyle();
    }
}

void ModelCard::restyle() {
    const Theme::ColorScheme scheme = Theme::scheme(palette());
    spinner->setVisible(loading);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    detailLabel->setFont(mono);
    QPalette detailPalette = detailLabel->palette();
    detailPalette.setColor(QPalette::WindowText, Theme::secondaryLabel(scheme));
    detailLabel->setPalette(detailPalette);
    QColor markColor = Theme::foreground(scheme, Theme::Foreground::secondary);
    markColor.setAlphaF(markColor.alphaF() * 0.4f);
    checkMark->setPixmap(
        selected ? Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), Theme::amber(), checkMarkSize,
                                   devicePixelRatioF())
                 : Symbols::pixmap(QStringLiteral("circle"), markColor, checkMarkSize, devicePixelRatioF()));
    update();
}

void ModelCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal strokeWidth = selected ? 2 : 1;
    const Theme::ColorScheme scheme = Theme::scheme(palette());
    const QColor stroke = selected ? Theme::amber() : Theme::cardOutline(scheme);
    const qreal inset = strokeWidth / 2;
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 12, 12);
    painter.fillPath(path, Theme::cardFill(scheme));
    painter.strokePath(path, QPen(stroke, strokeWidth));
    if (hasFocus()) {
        painter.strokePath(path, QPen(Theme::amberSoft(), 1, Qt::DotLine));
    }
}
