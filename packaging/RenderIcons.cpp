// Draws the application icon at the hicolor sizes: quillmic_render_icons <output folder>
#include "UI/AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: quillmic_render_icons <output folder>\n";
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        QDir().mkpath(folder);
        if (!AppIcon::render(size).save(folder + QStringLiteral("/quillmic.png"))) {
            return 1;
        }
    }
    return 0;
}
