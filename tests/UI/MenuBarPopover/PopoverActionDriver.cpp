// The real application entry point with one extra: once the popover exists, the first instance of a run presses
// the popover button that QUILLMIC_TEST_ACTION names ("quit" or "restart"). Every instance writes its pid into
// the folder QUILLMIC_TEST_INSTANCES; an instance that finds another pid there only runs, so a restart does not
// restart again. Before it presses the button, the first instance replaces its own file by a copy when
// QUILLMIC_TEST_BINARY is "replace" (as a package upgrade does while the application runs), or removes it when it is
// "remove" (as uninstalling does).
#include "App/QuillmicApp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

bool firstInstance = false;

// Writes a copy next to the file, then renames it over the file: the running process keeps the old, now deleted
// file, and the path names a new one.
bool replaceFile(const QString& path) {
    const QString fresh = path + QStringLiteral(".new");
    QFile::remove(fresh);
    return QFile::copy(path, fresh) && std::rename(QFile::encodeName(fresh), QFile::encodeName(path)) == 0;
}

void registerInstance() {
    const QDir instances(qEnvironmentVariable("QUILLMIC_TEST_INSTANCES"));
    firstInstance = instances.entryList(QDir::Files).isEmpty();
    QFile mine(instances.filePath(QString::number(QCoreApplication::applicationPid())));
    if (mine.open(QIODevice::WriteOnly)) {
        mine.write("running\n");
    }

    const QString button = qEnvironmentVariable("QUILLMIC_TEST_ACTION") + QStringLiteral("Button");
    const QString binary = QFileInfo(QCoreApplication::arguments().value(0)).absoluteFilePath();
    auto* poll = new QTimer(qApp);
    poll->setInterval(100);
    QObject::connect(poll, &QTimer::timeout, qApp, [poll, button, binary] {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* target = qobject_cast<QPushButton*>(widget);
            if (target && target->objectName() == button) {
                poll->stop();
                if (firstInstance) {
                    const QString change = qEnvironmentVariable("QUILLMIC_TEST_BINARY");
                    if ((change == u"replace" && !replaceFile(binary)) ||
                        (change == u"remove" && !QFile::remove(binary))) {
                        QCoreApplication::exit(4);
                        return;
                    }
                    target->click();
                }
                return;
            }
        }
    });
    poll->start();
    // Never outlive a test that lost track of this instance.
    QTimer::singleShot(120000, qApp, [] { QCoreApplication::exit(3); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerInstance)

int main(int argc, char** argv) {
    return QuillmicApp::main(argc, argv);
}
