#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

// One Quillmic per user session: the first to start owns a name on the session bus, and a later start (or
// `quillmic --toggle`) reaches it there instead of running a second copy. The session bus admits only the
// user's own processes, which is exactly who may ask.
class SingleInstance : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.quillmic.Quillmic")

public:
    static inline const QString serviceName = QStringLiteral("io.github.quillmic.Quillmic");
    static inline const QString objectPath = QStringLiteral("/io/github/quillmic/Quillmic");

    enum class Claim { Owner, AlreadyRunning, NoSessionBus };

    explicit SingleInstance(QDBusConnection connection, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the name and serves the requests below; AlreadyRunning when another process holds it.
    Claim claim();

    // Gives the name up ahead of the quit, for a replacement started now (a restart) to take it at once.
    static void release(QDBusConnection connection);

    // Asks the running instance (false when none answers), with the reason in `error` and its answer, if it
    // gave one, in `answer`.
    static bool askRunning(QDBusConnection connection, const QString& method, QString* error = nullptr,
                           QVariant* answer = nullptr);

    // Answers the ShowSettings requests waiting: whether the desktop brought the window forward.
    void answerShowSettings(bool broughtForward);

public Q_SLOTS:
    // Answered once the window is shown: false when the desktop kept it back.
    Q_SCRIPTABLE bool ShowSettings();
    // One press of the recording shortcut.
    Q_SCRIPTABLE void Toggle();

Q_SIGNALS:
    void settingsRequested();
    void toggleRequested();

private:
    QDBusConnection connection;
    bool owner = false;
    QList<QDBusMessage> pendingShowSettings;
};
