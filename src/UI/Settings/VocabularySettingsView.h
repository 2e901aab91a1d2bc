#pragma once

#include "UI/Settings/SettingsPage.h"

#include <QString>
#include <QStringList>

class AppState;
class CardFrame;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

// The Vocabulary tab: the words and phrases the speech model is told to expect, in the order they were added.
class VocabularySettingsView : public SettingsPage {
    Q_OBJECT
public:
    explicit VocabularySettingsView(AppState& appState, const QString& newWord = QString(), QWidget* parent = nullptr);

    // The entry field's rules.
    // The text without the white space at both ends that is not a line break (blanks, tabs, other spaces).
    static QString trimmedWord(const QString& text);
    static bool canAdd(const QString& newWord) { return !trimmedWord(newWord).isEmpty(); }
    struct Addition {
        QStringList vocabulary;
        bool clearsField = false;
    };
    // Appends the trimmed word unless it is blank or already listed (exact, case-sensitive); the field is cleared
    // whenever the word is not blank.
    static Addition adding(const QStringList& vocabulary, const QString& newWord);
    // Without the entry at that position; a position that no longer exists leaves the list as it is.
    static QStringList removing(const QStringList& vocabulary, qsizetype position);

    void addWord();
    void removeWord(qsizetype position);

    QLineEdit* entryField() const { return field; }

private:
    void rebuildList();
    void updateAddButton();
    // Rows [rowsShown, end) added below the last one. A vocabulary can hold millions of entries: rows are made a
    // batch at a time as the page is scrolled to its end, never all at once.
    void appendRows(const QStringList& words, qsizetype end);
    void showMoreRowsNearTheEnd();

    static constexpr qsizetype rowBatch = 200;

    AppState& appState;
    QLineEdit* field;
    QToolButton* addButton;
    QVBoxLayout* listHolder;
    QWidget* listWidget = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    qsizetype rowsShown = 0;
};
