#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class AppState;
class ModelCard;
class PermissionsService;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

// The six-step first-run walk-through: welcome, the two grants, the speech model, a try-out and a closing page.
// The grant steps hold the user back until the grant exists; every other step can be passed at once.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    enum class Step { welcome = 0, microphone = 1, accessibility = 2, model = 3, tryIt = 4, done = 5 };
    Q_ENUM(Step)
    static constexpr int stepCount = 6;

    OnboardingView(AppState& appState, PermissionsService* perms, std::function<void()> onFinish,
                   QWidget* parent = nullptr);

    // The step of a raw value; none outside 0 to 5.
    static std::optional<Step> stepFromRaw(int raw);
    // Whether the dot of a step is drawn in the accent colour while `current` is on show.
    static bool isDotFilled(Step current, int dotIndex);
    // Where the dots are drawn, in the view's coordinates.
    static QRectF dotRect(int dotIndex);

    PermissionsService* const perms;
    const std::function<void()> onFinish;

    Step step() const { return currentStep; }
    bool modelReloading() const { return modelReloadingValue; }
    bool canProceed() const;

public Q_SLOTS:
    void next();
    void back();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setStep(Step value);
    void showPage();
    void refresh();
    void setModelReloading(bool value);

    QWidget* welcomeStep();
    QWidget* microphoneStep();
    QWidget* accessibilityStep();
    QWidget* modelStep();
    QWidget* tryItStep();
    QWidget* doneStep();
    QWidget* stepScaffold(const QString& icon, const QString& title, const QString& subtitle, QWidget* inner,
                          int spacing = 16);
    QWidget* grantedRow(const QString& text, const QString& objectName);

    void chooseModel(const QString& modelId);
    void ensureModelLoading();
    void reloadModel(const QString& modelId);
    QCoro::Task<void> runEnsureLoad();
    void showTranscription(const QString& text);

    AppState& appState;
    Step currentStep = Step::welcome;
    bool modelReloadingValue = false;
    bool statusScrollWanted = false;

    QScrollArea* scroll = nullptr;
    QVBoxLayout* contentLayout = nullptr;
    QPointer<QWidget> page;
    QPushButton* backButton = nullptr;
    QPushButton* nextButton = nullptr;

    // The controls of the page on show that follow the state; null on the other pages.
    struct PageControls {
        QWidget* granted = nullptr;
        QWidget* missing = nullptr;
        QList<ModelCard*> cards;
        QProgressBar* progress = nullptr;
        QLabel* loadingText = nullptr;
        QPlainTextEdit* editor = nullptr;
        QWidget* success = nullptr;
        QLabel* placeholder = nullptr;
    } controls;
};
