// Every library the application binary links directly, when it comes from a package that scripts/setup installs,
// is named in the acknowledgements, and every one named is linked or compiled in from headers alone. Run against the
// real binary with the system's own readelf, ldd and dpkg.

#include "UI/Acknowledgements.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

namespace {

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The Debian binary package owning each file, in one query; a path is also tried as its merged-/usr twin.
QMap<QString, QString> owningPackages(const QStringList& paths) {
    QMap<QString, QStringList> variants;
    QStringList all;
    for (const QString& path : paths) {
        QStringList forms{path, QFileInfo(path).canonicalFilePath()};
        for (const QString& p : QStringList(forms)) {
            forms << (p.startsWith("/usr/lib/") ? p.mid(4) : p.startsWith("/lib/") ? "/usr" + p : p);
        }
        forms.removeDuplicates();
        variants.insert(path, forms);
        all << forms;
    }
    QMap<QString, QString> byFile;
    for (const QString& line : run("dpkg", QStringList{"-S"} + all).split('\n')) {
        const qsizetype colon = line.indexOf(": ");
        if (colon > 0) {
            byFile.insert(line.mid(colon + 2).trimmed(), line.left(colon).section(':', 0, 0).trimmed());
        }
    }
    QMap<QString, QString> owners;
    for (auto it = variants.constBegin(); it != variants.constEnd(); ++it) {
        for (const QString& form : it.value()) {
            if (byFile.contains(form)) {
                owners.insert(it.key(), byFile.value(form));
                break;
            }
        }
    }
    return owners;
}

// Binary package → its source package, for all of them in one query (installed ones only).
QMap<QString, QString> sourcePackages(const QStringList& packages) {
    QMap<QString, QString> sources;
    for (const QString& line :
         run("dpkg-query", QStringList{"-W", "-f=${Package} ${source:Package}\\n"} + packages).split('\n')) {
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        if (fields.size() == 2) {
            sources.insert(fields.at(0), fields.at(1));
        }
    }
    return sources;
}

// The packages of the array `packages=( ... )` in scripts/setup.
QStringList setupPackages() {
    QFile file(QStringLiteral(QUILLMIC_SOURCE_DIR "/scripts/setup"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList names;
    bool inList = false;
    for (QString line : QString::fromUtf8(file.readAll()).split('\n')) {
        line = line.section('#', 0, 0).trimmed();
        if (line.startsWith("packages=(")) {
            inList = true;
            line = line.mid(10);
        }
        if (!inList) {
            continue;
        }
        const bool ends = line.contains(')');
        names << line.section(')', 0, 0).split(' ', Qt::SkipEmptyParts);
        if (ends) {
            break;
        }
    }
    return names;
}

} // namespace

class AcknowledgedLibrariesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyLinkedLibraryIsAcknowledged() {
        const QString binary = QStringLiteral(QUILLMIC_BINARY);
        QVERIFY2(QFileInfo::exists(binary), qPrintable(binary));

        QSet<QString> installedSources;
        const QStringList setup = setupPackages();
        QVERIFY(setup.contains("qt6-base-dev"));
        const QMap<QString, QString> setupSources = sourcePackages(setup);
        for (const QString& source : setupSources) {
            installedSources.insert(source);
        }
        QSet<QString> acknowledged;
        for (const ThirdPartyComponent& row : Acknowledgements::libraries()) {
            for (const QString& package : row.packages) {
                acknowledged.insert(package);
            }
        }

        QStringList needed;
        static const QRegularExpression neededLine(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
        for (const auto& match : neededLine.globalMatch(run("readelf", {"-d", binary}))) {
            needed << match.captured(1);
        }
        QVERIFY(needed.contains("libQt6Core.so.6"));
        QMap<QString, QString> resolved;
        static const QRegularExpression lddLine(R"(^\s*(\S+) => (\S+))");
        // The dynamic loader is listed by its path alone.
        static const QRegularExpression loaderLine(R"(^\s*(/\S+) \()");
        for (const QString& line : run("ldd", {binary}).split('\n')) {
            if (const auto match = lddLine.match(line); match.hasMatch()) {
                resolved.insert(match.captured(1), match.captured(2));
            } else if (const auto loader = loaderLine.match(line); loader.hasMatch()) {
                resolved.insert(QFileInfo(loader.captured(1)).fileName(), loader.captured(1));
            }
        }

        QStringList paths;
        for (const QString& library : needed) {
            const QString path = resolved.value(library);
            QVERIFY2(!path.isEmpty() && path != "not", qPrintable(library + " is not found by ldd"));
            paths << path;
        }
        const QMap<QString, QString> owners = owningPackages(paths);
        const QMap<QString, QString> sources = sourcePackages(owners.values());
        QStringList checked;
        QStringList missing;
        QSet<QString> linkedSources;
        for (const QString& library : needed) {
            const QString package = owners.value(resolved.value(library));
            QVERIFY2(!package.isEmpty(), qPrintable(library + " belongs to no package"));
            const QString source = sources.value(package, package);
            if (!installedSources.contains(source)) {
                continue; // the C and C++ runtimes come with the compiler, not from the list
            }
            checked << library;
            linkedSources.insert(source);
            if (!acknowledged.contains(source)) {
                missing << library + " (" + source + ")";
            }
        }
        QVERIFY2(missing.isEmpty(), qPrintable("not acknowledged: " + missing.join(", ")));
        QVERIFY(checked.size() >= 10);

        // The other way round: a library acknowledged but not linked must be one compiled in from its headers,
        // none of whose installed packages ships a shared object to link.
        const QMap<QString, QString> allSources = sourcePackages({});
        QStringList unlinked;
        for (const QString& source : acknowledged) {
            if (linkedSources.contains(source)) {
                continue;
            }
            QVERIFY2(!setupSources.keys(source).isEmpty(),
                     qPrintable(source + " is acknowledged but scripts/setup installs none of it"));
            const QStringList packages = allSources.keys(source);
            static const QRegularExpression sharedObject(R"(\.so(\.\d+)*$)");
            for (const QString& file : run("dpkg", QStringList{"-L"} + packages).split('\n')) {
                if (sharedObject.match(file.trimmed()).hasMatch()) {
                    unlinked << source + " (" + file.trimmed() + ")";
                    break;
                }
            }
        }
        QVERIFY2(unlinked.isEmpty(), qPrintable("acknowledged but not linked: " + unlinked.join(", ")));
    }
};

QTEST_GUILESS_MAIN(AcknowledgedLibrariesTest)
#include "AcknowledgedLibrariesTest.moc"
