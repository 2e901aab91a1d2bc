#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class AcknowledgementsView;
class CardFrame;
class LinkButton;
class QLabel;
class UpdaterService;

// The About tab: logo, name and version, the update check when the build declares a feed, the privacy note, the
// support link, the acknowledgements, copyright and disclaimer. It edits no setting.
class AboutView : public QWidget {
    Q_OBJECT
public:
    AboutView(UpdaterService& updater, bool showAcknowledgements = false, QWidget* parent = nullptr);
    // Tests choose whether a feed is declared.
    AboutView(UpdaterService& updater, bool showAcknowledgements, bool feedDeclared, QWidget* parent = nullptr);

    UpdaterService& updater;
    bool showAcknowledgements() const { return acknowledgementsShown; }
    AcknowledgementsView* acknowledgementsSheet() const;

    // "Version 1.2 (34)"; the build is left out when empty or equal to the short version; "Version dev" without a
    // short version.
    static QString versionText(const QString& shortVersion, const QString& build);
    // The version compiled into this build.
    static QString versionText();
    // The mail link for a support address; nothing when there is none or it would not make a valid mailto URL.
    static std::optional<QUrl> supportUrl(const QString& address);

    // The build's support address (QUILLMIC_SUPPORT_EMAIL); empty when none is configured.
    static QString supportAddress();

protected:
    void changeEvent(QEvent* event) override;

private:
    void openAcknowledgements();
    void fillBadge();
    void updateCheckButton();

    bool acknowledgementsShown;
    const bool feedDeclared;
    LinkButton* checkButton = nullptr;
    CardFrame* badge = nullptr;
    QPointer<AcknowledgementsView> sheet;
};
