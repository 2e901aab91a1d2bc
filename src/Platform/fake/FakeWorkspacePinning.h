#pragma once

#include "Platform/WorkspacePinning.h"

#include <QList>
#include <utility>

// Records which windows were pinned, and whether they were mapped then.
class FakeWorkspacePinning : public WorkspacePinning {
public:
    void pin(unsigned long window, bool mapped) override { pinned.append({window, mapped}); }

    QList<std::pair<unsigned long, bool>> pinned;
};
