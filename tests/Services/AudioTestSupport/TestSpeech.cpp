#include "TestSpeech.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstring>
#include <stdexcept>

namespace {

void run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        throw std::runtime_error(
            (program + " failed: " + QString::fromLocal8Bit(process.readAllStandardError())).toStdString());
    }
}

QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(("cannot read " + path).toStdString());
    }
    return file.readAll();
}

} // namespace

std::vector<int16_t> TestSpeech::frames(const QString& folder, double seconds, int rate, int channels) {
    const QString left = folder + "/left.wav";
    const QString right = folder + "/right.wav";
    run("espeak-ng", {"-w", left,
                      "The quick brown fox jumps over the lazy dog while seven wizards quietly "
                      "count their golden coins beside the river."});
    run("espeak-ng", {"-w", right, "Numbers from one to twenty, then the days of the week, spoken slowly."});
    const QString length = QString::number(seconds);
    const QString out = folder + "/input.raw";
    QStringList args{"-M", left, right, "-t", "raw", "-e", "signed-integer", "-b", "16", "-r", QString::number(rate),
                     out};
    if (channels == 1) {
        args = {left, "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "1", "-r", QString::number(rate), out};
    }
    // Repeat to be long enough, then cut to exactly `seconds`.
    args << "repeat"
         << "3"
         << "trim"
         << "0" << length;
    run("sox", args);
    QByteArray bytes = readAll(out);
    std::vector<int16_t> result(static_cast<std::size_t>(bytes.size()) / sizeof(int16_t));
    std::memcpy(result.data(), bytes.constData(), result.size() * sizeof(int16_t));
    return result;
}

std::vector<float> TestSpeech::reference16k(const QString& folder, const std::vector<int16_t>& frames, int rate,
                                            int channels) {
    const QString in = folder + "/reference-in.raw";
    const QString out = folder + "/reference-out.raw";
    QFile file(in);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the reference input");
    }
    file.write(reinterpret_cast<const char*>(frames.data()), static_cast<qint64>(frames.size() * sizeof(int16_t)));
    file.close();
    run("sox", {"-t",
                "raw",
                "-e",
                "signed-integer",
                "-b",
                "16",
                "-c",
                QString::number(channels),
                "-r",
                QString::number(rate),
                in,
                "-t",
                "raw",
                "-e",
                "floating-point",
                "-b",
                "32",
                "-c",
                "1",
                "-r",
                "16000",
                out});
    QByteArray bytes = readAll(out);
    std::vector<float> result(static_cast<std::size_t>(bytes.size()) / sizeof(float));
    std::memcpy(result.data(), bytes.constData(), result.size() * sizeof(float));
    return result;
}
