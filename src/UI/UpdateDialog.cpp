#include "UI/UpdateDialog.h"

#include "Services/L10n.h"
#include "UI/Controls/AppIcon.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdateDialog::UpdateDialog(const UpdateCheckResult& checkResult, QWidget* parent)
    : QDialog(parent), result(checkResult) {
    setObjectName(QStringLiteral("updateDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(::tr(QStringLiteral("updates.dialog.title")));
    setWindowIcon(AppIcon::quillmicAppIcon());

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(16);
    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon::quillmicAppIcon().pixmap(56, 56));
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(8);
    layout->addLayout(column, 1);

    QString titleKey;
    QString message;
    switch (result.kind) {
    case UpdateCheckResult::Kind::upToDate:
        titleKey = QStringLiteral("updates.upToDate.title");
        message = L10n::format(::tr(QStringLiteral("updates.upToDate.message")), {result.currentVersion});
        break;
    case UpdateCheckResult::Kind::updateAvailable:
        titleKey = QStringLiteral("updates.available.title");
        message = L10n::format(::tr(QStringLiteral("updates.available.message")),
                               {result.update.displayVersion(), result.currentVersion});
        break;
    case UpdateCheckResult::Kind::failed:
        titleKey = QStringLiteral("updates.error.title");
        message = result.error;
        break;
    }
    auto* title = new QLabel(::tr(titleKey), this);
    title->setObjectName(QStringLiteral("updateTitle"));
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPixelSize(14);
    title->setFont(titleFont);
    column->addWidget(title);

    // Feed texts and error descriptions are shown as they are, never as markup.
    auto* body = new QLabel(message, this);
    body->setObjectName(QStringLiteral("updateMessage"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setMinimumWidth(300);
    column->addWidget(body);

    if (result.kind == UpdateCheckResult::Kind::updateAvailable && result.update.releaseNotesLink.isValid()) {
        const QString href = result.update.releaseNotesLink.toString(QUrl::FullyEncoded).toHtmlEscaped();
        auto* notes = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                                     .arg(href, ::tr(QStringLiteral("updates.available.releaseNotes")).toHtmlEscaped()),
                                 this);
        notes->setObjectName(QStringLiteral("releaseNotesLink"));
        notes->setProperty("url", result.update.releaseNotesLink);
        notes->setTextFormat(Qt::RichText);
        notes->setTextInteractionFlags(Qt::TextBrowserInteraction);
        notes->setOpenExternalLinks(true);
        column->addWidget(notes);
    }
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (result.kind == UpdateCheckResult::Kind::updateAvailable && result.update.downloadPage.isValid()) {
        auto* download = new QPushButton(::tr(QStringLiteral("updates.available.download")), this);
        download->setObjectName(QStringLiteral("downloadButton"));
        download->setProperty("url", result.update.downloadPage);
        connect(download, &QPushButton::clicked, this, [this] {
            QDesktopServices::openUrl(result.update.downloadPage);
            close();
        });
        buttons->addWidget(download);
    }
    auto* close = new QPushButton(::tr(QStringLiteral("updates.close")), this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close);
    column->addLayout(buttons);
}
