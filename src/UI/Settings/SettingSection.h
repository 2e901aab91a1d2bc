#pragma once

#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

// A titled group of setting rows with an optional footnote; the rows are the cards, the section draws nothing.
class SettingSection : public QWidget {
    Q_OBJECT
public:
    SettingSection(const QString& title, const std::optional<QString>& footnote, const QList<QWidget*>& content,
                   QWidget* parent = nullptr);

    // Appends one more widget to the content, above the footnote.
    void addContent(QWidget* widget);

    QLabel* titleLabel() const { return titleText; }
    QLabel* footnoteLabel() const { return footnoteText; }

private:
    QLabel* titleText;
    QLabel* footnoteText = nullptr;
    QVBoxLayout* contentLayout;
};
