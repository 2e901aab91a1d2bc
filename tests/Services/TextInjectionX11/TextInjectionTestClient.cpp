// A focused X client with one text field, driven over standard input by the X11 text-insertion tests.
// Commands, one per line; each answer is one line of JSON:
//   state      {"text": field contents, "keys": ["+H", "-H", ...] key presses (+) and releases (-) with their text}
//   clear      {} after emptying the field and the key record
//   clipboard  {"clipboard": the CLIPBOARD selection as this client pastes it}
// It prints {"ready": true} once its window has the keyboard focus.
#include <QApplication>
#include <QClipboard>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void answer(const QJsonObject& object) {
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

class KeyRecorder : public QObject {
public:
    QJsonArray keys;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool modifier = key->key() == Qt::Key_Shift || key->key() == Qt::Key_Control ||
                                  key->key() == Qt::Key_Alt || key->key() == Qt::Key_Meta ||
                                  key->key() == Qt::Key_Super_L || key->key() == Qt::Key_Super_R;
            if (!modifier) {
                keys.append((event->type() == QEvent::KeyPress ? "+" : "-") + key->text());
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPlainTextEdit field;
    KeyRecorder recorder;
    field.installEventFilter(&recorder);
    field.setWindowTitle(QStringLiteral("Quillmic text insertion test client"));
    field.resize(600, 300);
    field.show();
    field.activateWindow();
    field.setFocus();

    QTimer focusPoll;
    QObject::connect(&focusPoll, &QTimer::timeout, [&] {
        if (field.hasFocus() && field.isActiveWindow()) {
            answer({{"ready", true}});
            focusPoll.stop();
        } else {
            field.activateWindow();
        }
    });
    focusPoll.start(20);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, count);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "state") {
                answer({{"text", field.toPlainText()}, {"keys", recorder.keys}});
            } else if (command == "clear") {
                field.clear();
                recorder.keys = QJsonArray();
                answer({});
            } else if (command == "clipboard") {
                answer({{"clipboard", QGuiApplication::clipboard()->text(QClipboard::Clipboard)}});
            }
        }
    });
    return app.exec();
}
