#pragma once

#include "Models/WhisperModel.h"

#include <QAbstractButton>

#include <functional>

class QLabel;
class ProgressSpinner;

// The selectable card of one speech model: name (with a spinner while loading), the detail line, the summary and
// a check mark when selected. It decides nothing: its owner sets isSelected and isLoading and gets the click.
// Used by the Model tab and by the onboarding's model step.
class ModelCard : public QAbstractButton {
    Q_OBJECT
public:
    ModelCard(WhisperModel model, bool isSelected, bool isLoading, std::function<void()> action,
              QWidget* parent = nullptr);

    const WhisperModel model;

    bool isSelected() const { return selected; }
    void setIsSelected(bool value);
    bool isLoading() const { return loading; }
    void setIsLoading(bool value);

    // Run on every click (also through the clicked() signal).
    std::function<void()> action;

    // "modelCard-" + the model's id.
    static QString objectNameFor(const QString& modelId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    bool selected;
    bool loading;
    QLabel* nameLabel;
    ProgressSpinner* spinner;
    QLabel* detailLabel;
    QLabel* summaryLabel;
    QLabel* checkMark;
};
