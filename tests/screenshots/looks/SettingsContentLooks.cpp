// The Model, Vocabulary, Formatting and About tabs and the acknowledgements sheet, each in a window the size of
// the settings window's detail pane.

#include "ScreenshotSession.h"

#include "App/AppState.h"
#include "Services/UpdaterService.h"
#include "UI/AcknowledgementsView.h"
#include "UI/Settings/AboutView.h"
#include "UI/Settings/FormattingSettingsView.h"
#include "UI/Settings/ModelSettingsView.h"
#include "UI/Settings/VocabularySettingsView.h"
#include "UI/Theme.h"

#include <QVBoxLayout>
#include <QWidget>

namespace {

// The detail pane of an 860 × 720 settings window beside its 220 px sidebar.
const QSize paneSize(640, 720);

void savePane(ScreenshotSession& session, const QString& name, QWidget* content) {
    QWidget window;
    // Behind the tab, the surface the settings window's pane shows.
    QPalette palette = Theme::tinted(window.palette());
    palette.setColor(QPalette::Window, Theme::surface(Theme::scheme(palette)));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setWindowTitle(name);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window.resize(paneSize);
    window.show();
    session.wait(300);
    session.save(name, &window);
}

} // namespace

QUILLMIC_SCREENSHOT_LOOK(70, "settings") {
    savePane(session, QStringLiteral("settings-model"), new ModelSettingsView(session.state()));
}

QUILLMIC_SCREENSHOT_LOOK(71, "settings") {
    AppState& state = session.state();
    const QStringList before = state.customVocabulary();
    state.setCustomVocabulary({});
    savePane(session, QStringLiteral("settings-vocabulary-empty"), new VocabularySettingsView(state));
    state.setCustomVocabulary({QStringLiteral("Quillmic"), QStringLiteral("Kubernetes"), QStringLiteral("PipeWire")});
    savePane(session, QStringLiteral("settings-vocabulary"), new VocabularySettingsView(state));
    state.setCustomVocabulary(before);
}

QUILLMIC_SCREENSHOT_LOOK(72, "settings") {
    AppState& state = session.state();
    const bool before = state.formattingEnabled();
    state.setFormattingEnabled(false);
    savePane(session, QStringLiteral("settings-formatting-off"), new FormattingSettingsView(state));
    state.setFormattingEnabled(true);
    savePane(session, QStringLiteral("settings-formatting"), new FormattingSettingsView(state));
    state.setFormattingEnabled(before);
}

QUILLMIC_SCREENSHOT_LOOK(73, "settings") {
    savePane(session, QStringLiteral("settings-about"), new AboutView(UpdaterService::shared()));
}

QUILLMIC_SCREENSHOT_LOOK(74, "settings") {
    QWidget host;
    host.resize(860, 720);
    host.show();
    AcknowledgementsView sheet(&host);
    sheet.show();
    session.wait(300);
    session.save(QStringLiteral("settings-acknowledgements"), &sheet);
}
