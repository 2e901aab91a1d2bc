#include "UI/Settings/FormattingSettingsView.h"

#include "App/AppState.h"
#include "Models/FormattingDefaults.h"
#include "Models/FormattingModel.h"
#include "Platform/FrontmostApplication.h"
#include "Services/L10n.h"
#include "Services/LocalLLMService.h"
#include "UI/Controls/CardFrame.h"
#include "UI/Controls/LinkButton.h"
#include "UI/Controls/Symbols.h"
#include "UI/Settings/AppProfileMapEditor.h"
#include "UI/Settings/SettingRow.h"
#include "UI/Settings/SettingSection.h"
#include "UI/Settings/ToggleSwitch.h"
#include "UI/Theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTimer>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The instruction field grows with its text from two to five lines.
void fitInstruction(QPlainTextEdit* field) {
    const int lines = std::clamp(static_cast<int>(field->document()->size().height()), 2, 5);
    const int lineHeight = field->fontMetrics().lineSpacing();
    const QMargins margins = field->contentsMargins();
    field->setFixedHeight(lines * lineHeight + static_cast<int>(2 * field->document()->documentMargin()) +
                          margins.top() + margins.bottom() + 2);
}

// Refits a field once it is shown or its width changes, after the field has laid its text out anew.
class InstructionFitter : public QObject {
public:
    explicit InstructionFitter(QPlainTextEdit* field) : QObject(field), field(field) {}
    bool eventFilter(QObject*, QEvent* event) override {
        const bool widthChanged =
            event->type() == QEvent::Resize &&
            static_cast<QResizeEvent*>(event)->size().width() != static_cast<QResizeEvent*>(event)->oldSize().width();
        if (event->type() == QEvent::Show || widthChanged) {
            QTimer::singleShot(0, field, [target = field] { fitInstruction(target); });
        }
        return false;
    }

private:
    QPlainTextEdit* field;
};

} // namespace

QString FormattingSettingsView::title(const FormattingProfile& profile) {
    if (FormattingDefaults::builtInIds().contains(profile.id)) {
        return ::tr(QStringLiteral("profile.") + profile.id);
    }
    return profile.name;
}

QString FormattingSettingsView::newProfileId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QList<FormattingProfile> FormattingSettingsView::addingProfile(const QList<FormattingProfile>& profiles,
                                                               const QString& id) {
    QList<FormattingProfile> result = profiles;
    result.append({id, ::tr(QStringLiteral("settings.formatting.profile.newName")), QString(), true});
    return result;
}

FormattingSettingsView::Deletion FormattingSettingsView::deletingProfile(const QList<FormattingProfile>& profiles,
                                                                         const QMap<QString, QString>& appMap,
                                                                         const QString& id) {
    Deletion deletion{profiles, appMap};
    deletion.profiles.removeIf([&](const FormattingProfile& p) { return p.id == id; });
    for (auto it = deletion.appMap.begin(); it != deletion.appMap.end(); ++it) {
        if (it.value() == id) {
            it.value() = QStringLiteral("plain");
        }
    }
    return deletion;
}

FormattingSettingsView::FormattingSettingsView(AppState& state, QWidget* parent)
    : SettingsPage(parent), appState(state) {
    setObjectName(QStringLiteral("FormattingSettingsView"));
    addHeader(::tr(QStringLiteral("settings.tab.formatting")), ::tr(QStringLiteral("settings.formatting.subtitle")));

    enableSwitch = new ToggleSwitch;
    enableSwitch->setObjectName(QStringLiteral("formattingEnabledSwitch"));
    enableSwitch->setAccessibleName(::tr(QStringLiteral("settings.formatting.enable")));
    auto* enableRow =
        new SettingRow(::tr(QStringLiteral("settings.formatting.enable")), std::nullopt, std::nullopt, enableSwitch);
    connect(enableSwitch, &QAbstractButton::clicked, this, [this](bool on) { appState.setFormattingEnabled(on); });

    modelPicker = new QComboBox;
    modelPicker->setObjectName(QStringLiteral("formattingModelPicker"));
    modelPicker->setFixedWidth(170);
    for (const FormattingModel& model : FormattingModelCatalog::all()) {
        modelPicker->addItem(model.name + QStringLiteral(" (") + model.size + u')', model.id);
    }
    modelRow =
        new SettingRow(::tr(QStringLiteral("settings.formatting.model.title")),
                       ::tr(QStringLiteral("settings.formatting.model.downloadHint")), std::nullopt, modelPicker);
    modelRow->setObjectName(QStringLiteral("formattingModelRow"));
    connect(modelPicker, &QComboBox::activated, this,
            [this](int index) { appState.setFormattingModelId(modelPicker->itemData(index).toString()); });
    addGroup(
        new SettingSection(::tr(QStringLiteral("settings.formatting.title")), std::nullopt, {enableRow, modelRow}));

    profilesGroup = new QWidget;
    profilesGroup->setObjectName(QStringLiteral("formattingProfiles"));
    auto* profilesLayout = new QVBoxLayout(profilesGroup);
    profilesLayout->setContentsMargins(0, 0, 0, 0);
    profilesLayout->setSpacing(8);
    profilesLayout->addWidget(
        Theme::label(::tr(QStringLiteral("settings.formatting.profiles.title")), Theme::Font::headline));
    cardsLayout = new QVBoxLayout;
    cardsLayout->setContentsMargins(0, 0, 0, 0);
    cardsLayout->setSpacing(8);
    profilesLayout->addLayout(cardsLayout);
    auto* add = new LinkButton(::tr(QStringLiteral("settings.formatting.profile.add")), QStringLiteral("plus.circle"));
    add->setObjectName(QStringLiteral("profileAdd"));
    connect(add, &QPushButton::clicked, this, &FormattingSettingsView::addProfile);
    profilesLayout->addWidget(add, 0, Qt::AlignLeft);
    addGroup(profilesGroup);

    editor = new AppProfileMapEditor(appState);
    addGroup(editor);
    if (!FrontmostApplication::sessionReportsFrontmost()) {
        QLabel* unseen =
            text(::tr(QStringLiteral("settings.formatting.appMap.unseen")), Theme::Font::caption, true, true);
        unseen->setObjectName(QStringLiteral("appMapUnseenHint"));
        addGroup(unseen);
    }

    connect(&appState, &AppState::formattingEnabledChanged, this, &FormattingSettingsView::refresh);
    connect(&appState, &AppState::formattingModelIdChanged, this, &FormattingSettingsView::refresh);
    connect(&appState, &AppState::formattingProfilesChanged, this, &FormattingSettingsView::updateProfiles);
    connect(appState.localLLMService(), &LocalLLMService::repairedFilesChanged, this, &FormattingSettingsView::refresh);
    refresh();
    rebuildProfiles();
}

void FormattingSettingsView::refresh() {
    const bool on = appState.formattingEnabled();
    enableSwitch->setChecked(on);
    modelRow->setVisible(on);
    profilesGroup->setVisible(on);
    editor->setVisible(on);
    // A stored id outside the catalogue selects nothing.
    modelPicker->setCurrentIndex(modelPicker->findData(appState.formattingModelId()));
    // A damaged download is said here until the model loads: formatting falls back to the raw text meanwhile.
    modelRow->descriptionLabel()->setText(::tr(appState.localLLMService()->repairedFiles()
                                                   ? QStringLiteral("settings.formatting.model.repairing")
                                                   : QStringLiteral("settings.formatting.model.downloadHint")));
}

void FormattingSettingsView::addProfile() {
    appState.setFormattingProfiles(addingProfile(appState.formattingProfiles(), newProfileId()));
}

void FormattingSettingsView::deleteProfile(const FormattingProfile& profile) {
    const Deletion deletion = deletingProfile(appState.formattingProfiles(), appState.appProfileMap(), profile.id);
    appState.setFormattingProfiles(deletion.profiles);
    if (deletion.appMap != appState.appProfileMap()) {
        appState.setAppProfileMap(deletion.appMap);
    }
}

void FormattingSettingsView::editProfile(qsizetype index, const std::function<void(FormattingProfile&)>& edit) {
    if (filling) {
        return;
    }
    QList<FormattingProfile> profiles = appState.formattingProfiles();
    if (index < 0 || index >= profiles.size()) {
        return;
    }
    edit(profiles[index]);
    appState.setFormattingProfiles(profiles);
}

void FormattingSettingsView::updateProfiles() {
    QStringList ids;
    for (const FormattingProfile& profile : appState.formattingProfiles()) {
        ids << profile.id;
    }
    // Same cards: fill them in place, so the field being typed in keeps its focus and cursor.
    if (ids != cardIds) {
        rebuildProfiles();
        return;
    }
    filling = true;
    const QList<FormattingProfile> profiles = appState.formattingProfiles();
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        const ProfileCard& card = cards.at(i);
        if (card.name && card.name->text() != profiles.at(i).name) {
            card.name->setText(profiles.at(i).name);
        }
        card.enabled->setChecked(profiles.at(i).enabled);
        if (card.instruction->toPlainText() != profiles.at(i).systemInstruction) {
            card.instruction->setPlainText(profiles.at(i).systemInstruction);
        }
    }
    filling = false;
}

void FormattingSettingsView::rebuildProfiles() {
    for (const ProfileCard& card : cards) {
        card.card->hide();
        card.card->deleteLater();
    }
    cards.clear();
    cardIds.clear();
    filling = true;
    const QList<FormattingProfile> profiles = appState.formattingProfiles();
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        cards.append(makeCard(i, profiles.at(i)));
        cardIds << profiles.at(i).id;
        cardsLayout->addWidget(cards.last().card);
    }
    filling = false;
}

FormattingSettingsView::ProfileCard FormattingSettingsView::makeCard(qsizetype index,
                                                                     const FormattingProfile& profile) {
    ProfileCard parts;
    auto* card = CardFrame::card(10);
    card->setObjectName(QStringLiteral("profileCard-") + profile.id);
    parts.card = card;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(6);

    auto* line = new QHBoxLayout;
    const bool builtIn = FormattingDefaults::builtInIds().contains(profile.id);
    if (builtIn) {
        QLabel* name = Theme::label(title(profile), Theme::Font::bodyMedium);
        name->setObjectName(QStringLiteral("profileTitle"));
        line->addWidget(name);
    } else {
        parts.name = new QLineEdit(profile.name);
        parts.name->setObjectName(QStringLiteral("profileName"));
        parts.name->setPlaceholderText(::tr(QStringLiteral("settings.formatting.profile.namePlaceholder")));
        parts.name->setMaximumWidth(240);
        connect(parts.name, &QLineEdit::textEdited, this, [this, index](const QString& text) {
            editProfile(index, [&](FormattingProfile& p) { p.name = text; });
        });
        line->addWidget(parts.name, 1);
    }
    line->addStretch(1);
    parts.enabled = new ToggleSwitch;
    parts.enabled->setObjectName(QStringLiteral("profileEnabled"));
    parts.enabled->setChecked(profile.enabled);
    connect(parts.enabled, &QAbstractButton::clicked, this,
            [this, index](bool on) { editProfile(index, [&](FormattingProfile& p) { p.enabled = on; }); });
    line->addWidget(parts.enabled);
    if (!builtIn) {
        auto* remove = new QToolButton;
        remove->setObjectName(QStringLiteral("profileDelete"));
        remove->setAutoRaise(true);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIcon(Symbols::icon(QStringLiteral("trash"), Theme::systemRed(), 16));
        connect(remove, &QToolButton::clicked, this, [this, index] {
            const QList<FormattingProfile> profiles = appState.formattingProfiles();
            if (index < profiles.size()) {
                deleteProfile(profiles.at(index));
            }
        });
        line->addWidget(remove);
    }
    layout->addLayout(line);

    parts.instruction = new QPlainTextEdit(profile.systemInstruction);
    parts.instruction->setObjectName(QStringLiteral("profileInstruction"));
    parts.instruction->setPlaceholderText(::tr(QStringLiteral("settings.formatting.profile.instructionPlaceholder")));
    parts.instruction->setTabChangesFocus(true);
    fitInstruction(parts.instruction);
    QPlainTextEdit* instruction = parts.instruction;
    // The line count is known only once the field has its width: refit when shown and on width changes too.
    instruction->installEventFilter(new InstructionFitter(instruction));
    connect(instruction, &QPlainTextEdit::textChanged, this, [this, index, instruction] {
        const QString text = instruction->toPlainText();
        editProfile(index, [&](FormattingProfile& p) { p.systemInstruction = text; });
    });
    layout->addWidget(parts.instruction);
    return parts;
}
