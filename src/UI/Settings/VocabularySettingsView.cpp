#include "UI/Settings/VocabularySettingsView.h"

#include "App/AppState.h"
#include "Services/L10n.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Controls/Symbols.h"
#include "UI/Theme.h"

#include <algorithm>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

bool isSpaceButNotLineBreak(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

QToolButton* symbolButton(const QString& symbol, const QColor& color, int size, const QColor& disabled) {
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(Symbols::icon(symbol, color, size, disabled));
    button->setIconSize(QSize(size, size));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0px; }"));
    return button;
}

} // namespace

QString VocabularySettingsView::trimmedWord(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isSpaceButNotLineBreak(text.at(begin))) {
        ++begin;
    }
    while (end > begin && isSpaceButNotLineBreak(text.at(end - 1))) {
        --end;
    }
    return text.mid(begin, end - begin);
}

VocabularySettingsView::Addition VocabularySettingsView::adding(const QStringList& vocabulary, const QString& newWord) {
    const QString word = trimmedWord(newWord);
    if (word.isEmpty()) {
        return {vocabulary, false};
    }
    QStringList result = vocabulary;
    if (!result.contains(word, Qt::CaseSensitive)) {
        result.append(word);
    }
    return {result, true};
}

QStringList VocabularySettingsView::removing(const QStringList& vocabulary, qsizetype position) {
    QStringList result = vocabulary;
    if (position >= 0 && position < result.size()) {
        result.removeAt(position);
    }
    return result;
}

VocabularySettingsView::VocabularySettingsView(AppState& state, const QString& newWord, QWidget* parent)
    : SettingsPage(parent), appState(state) {
    setObjectName(QStringLiteral("VocabularySettingsView"));
    addHeader(::tr(QStringLiteral("settings.vocabulary.title")), ::tr(QStringLiteral("settings.vocabulary.subtitle")));

    auto* entryRow = new QHBoxLayout;
    entryRow->setSpacing(12);
    field = new QLineEdit(newWord);
    field->setObjectName(QStringLiteral("vocabularyField"));
    field->setPlaceholderText(::tr(QStringLiteral("settings.vocabulary.placeholder")));
    field->setClearButtonEnabled(false);
    addButton = symbolButton(QStringLiteral("plus.circle.fill"), Theme::amber(), 22,
                             Theme::disabledForeground(Theme::scheme(palette())));
    addButton->setObjectName(QStringLiteral("vocabularyAddButton"));
    entryRow->addWidget(field, 1);
    entryRow->addWidget(addButton);
    addGroup(entryRow);
    connect(field, &QLineEdit::returnPressed, this, &VocabularySettingsView::addWord);
    connect(field, &QLineEdit::textChanged, this, &VocabularySettingsView::updateAddButton);
    connect(addButton, &QToolButton::clicked, this, &VocabularySettingsView::addWord);

    listHolder = new QVBoxLayout;
    listHolder->setContentsMargins(0, 0, 0, 0);
    addGroup(listHolder);

    auto* tips = new CardFrame;
    tips->setObjectName(QStringLiteral("vocabularyTips"));
    tips->setRadius(12);
    QColor tint = Theme::amber();
    tint.setAlphaF(0.1f);
    tips->setFill(tint);
    auto* tipsLayout = new QVBoxLayout(tips);
    tipsLayout->setContentsMargins(16, 16, 16, 16);
    tipsLayout->setSpacing(8);
    auto* tipsHeading = new QHBoxLayout;
    tipsHeading->setSpacing(6);
    auto* bulb = new QLabel;
    const QColor headingColor = Theme::foreground(Theme::scheme(palette()), Theme::Foreground::primary);
    bulb->setPixmap(Symbols::pixmap(QStringLiteral("lightbulb"), headingColor, 16, devicePixelRatioF()));
    tipsHeading->addWidget(bulb);
    tipsHeading->addWidget(Theme::label(::tr(QStringLiteral("settings.vocabulary.tips.title")), Theme::Font::headline));
    tipsHeading->addStretch();
    tipsLayout->addLayout(tipsHeading);
    auto* tipList = new QVBoxLayout;
    tipList->setSpacing(4);
    for (int i = 1; i <= 4; ++i) {
        auto* tipRow = new QHBoxLayout;
        tipRow->setSpacing(8);
        QLabel* bullet = Theme::label(QStringLiteral("•"), Theme::Font::caption, Theme::Foreground::secondary);
        bullet->setWordWrap(false);
        tipRow->addWidget(bullet, 0, Qt::AlignTop);
        tipRow->addWidget(Theme::label(::tr(QStringLiteral("settings.vocabulary.tip%1").arg(i)), Theme::Font::caption,
                                       Theme::Foreground::secondary),
                          1);
        tipList->addLayout(tipRow);
    }
    tipsLayout->addLayout(tipList);
    addGroup(tips);

    connect(&appState, &AppState::customVocabularyChanged, this, &VocabularySettingsView::rebuildList);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &VocabularySettingsView::showMoreRowsNearTheEnd);
    rebuildList();
    updateAddButton();
}

void VocabularySettingsView::addWord() {
    const Addition addition = adding(appState.customVocabulary(), field->text());
    if (!addition.clearsField) {
        return;
    }
    if (addition.vocabulary != appState.customVocabulary()) {
        appState.setCustomVocabulary(addition.vocabulary);
    }
    field->clear();
}

void VocabularySettingsView::removeWord(qsizetype position) {
    const QStringList current = appState.customVocabulary();
    const QStringList result = removing(current, position);
    if (result.size() != current.size()) {
        appState.setCustomVocabulary(result);
    }
}

void VocabularySettingsView::updateAddButton() {
    addButton->setEnabled(canAdd(field->text()));
}

void VocabularySettingsView::rebuildList() {
    if (listWidget) {
        listWidget->hide();
        listWidget->deleteLater();
    }
    rowsLayout = nullptr;
    const QStringList words = appState.customVocabulary();
    auto* card = CardFrame::card(12);
    listWidget = card;
    if (words.isEmpty()) {
        card->setObjectName(QStringLiteral("vocabularyEmpty"));
        auto* layout = new QVBoxLayout(card);
        layout->setContentsMargins(40, 40, 40, 40);
        layout->setSpacing(12);
        auto* icon = new QLabel;
        icon->setPixmap(Symbols::pixmap(QStringLiteral("text.book.closed"),
                                        Theme::foreground(Theme::scheme(palette()), Theme::Foreground::secondary), 40,
                                        devicePixelRatioF()));
        layout->addWidget(icon, 0, Qt::AlignHCenter);
        QLabel* title = Theme::label(::tr(QStringLiteral("settings.vocabulary.empty.title")), Theme::Font::headline,
                                     Theme::Foreground::secondary);
        title->setAlignment(Qt::AlignHCenter);
        layout->addWidget(title);
        QLabel* subtitle = Theme::label(::tr(QStringLiteral("settings.vocabulary.empty.subtitle")),
                                        Theme::Font::caption, Theme::Foreground::tertiary);
        subtitle->setAlignment(Qt::AlignHCenter);
        layout->addWidget(subtitle);
    } else {
        card->setObjectName(QStringLiteral("vocabularyList"));
        rowsLayout = new QVBoxLayout(card);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        // A rebuild after a removal keeps as many rows as the user had scrolled into view.
        const qsizetype wanted = std::max(rowsShown, rowBatch);
        rowsShown = 0;
        appendRows(words, std::min(wanted, words.size()));
    }
    listHolder->addWidget(card);
}

void VocabularySettingsView::appendRows(const QStringList& words, qsizetype end) {
    const QColor removeColor = Theme::foreground(Theme::scheme(palette()), Theme::Foreground::secondary);
    for (qsizetype i = rowsShown; i < end; ++i) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("vocabularyRow-%1").arg(i));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(16, 12, 16, 12);
        QLabel* word = Theme::label(words.at(i), Theme::Font::body);
        word->setObjectName(QStringLiteral("vocabularyWord"));
        rowLayout->addWidget(word, 1);
        QToolButton* remove = symbolButton(QStringLiteral("xmark.circle.fill"), removeColor, 16,
                                           Theme::disabledForeground(Theme::scheme(palette())));
        remove->setObjectName(QStringLiteral("vocabularyRemove-%1").arg(i));
        connect(remove, &QToolButton::clicked, this, [this, i] { removeWord(i); });
        rowLayout->addWidget(remove);
        rowsLayout->addWidget(row);
        if (i + 1 < words.size()) {
            auto* dividerRow = new QHBoxLayout;
            dividerRow->setContentsMargins(16, 0, 0, 0);
            QFrame* divider = Theme::divider(Qt::Horizontal);
            divider->setObjectName(QStringLiteral("vocabularyDivider"));
            dividerRow->addWidget(divider);
            rowsLayout->addLayout(dividerRow);
        }
    }
    rowsShown = end;
}

void VocabularySettingsView::showMoreRowsNearTheEnd() {
    if (!rowsLayout) {
        return;
    }
    const QStringList words = appState.customVocabulary();
    const QScrollBar* bar = verticalScrollBar();
    if (rowsShown < words.size() && bar->value() >= bar->maximum() - viewport()->height()) {
        appendRows(words, std::min(rowsShown + rowBatch, words.size()));
    }
}
