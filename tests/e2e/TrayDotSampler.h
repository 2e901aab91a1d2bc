#pragma once

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

// Watches the status dot of the app's tray icon on the screen: finds the icon's window by the app's process
// id, reads its pixels every few milliseconds and records each change of the dot's palette colour.
class TrayDotSampler {
public:
    enum class Colour { Stone, Moss, AmberSoft, Amber, Clay };
    struct Change {
        Colour colour;
        std::chrono::steady_clock::time_point at;
    };

    explicit TrayDotSampler(qint64 pid);
    ~TrayDotSampler();
    TrayDotSampler(const TrayDotSampler&) = delete;
    TrayDotSampler& operator=(const TrayDotSampler&) = delete;

    QList<Change> changes() const;
    std::optional<Colour> current() const;
    // The colours of all changes so far, e.g. "stone moss amberSoft".
    QString sequence() const;
    bool foundIcon() const { return iconFound.load(); }

    static QString name(Colour colour);
    // The palette colour whose dot fills the most pixels of the image's right part, if any.
    static std::optional<Colour> classify(const QList<quint32>& rgb, int width, int height);

private:
    void run();

    const qint64 pid;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> iconFound{false};
    mutable std::mutex mutex;
    QList<Change> recorded;
    std::thread sampler;
};
