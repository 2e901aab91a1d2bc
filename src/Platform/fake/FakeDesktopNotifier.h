#pragma once

#include "Platform/DesktopNotifier.h"

#include <QList>
#include <memory>
#include <utility>

// Records the notifications instead of showing them; the list outlives the notifier the manager owns.
class FakeDesktopNotifier : public DesktopNotifier {
public:
    using Shown = QList<std::pair<QString, QString>>; // (summary, body)
    explicit FakeDesktopNotifier(std::shared_ptr<Shown> log) : shown(std::move(log)) {}
    void notify(const QString& summary, const QString& body) override { shown->append({summary, body}); }

    std::shared_ptr<Shown> shown;
};
