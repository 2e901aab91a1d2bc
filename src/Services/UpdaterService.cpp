#include "Services/UpdaterService.h"

#include "Platform/Console.h"

// Reading the feed and the update dialog are not written yet: no check is offered.

UpdaterService& UpdaterService::shared() {
    static UpdaterService* instance = new UpdaterService; // process-wide
    return *instance;
}

UpdaterService::UpdaterService() = default;

bool UpdaterService::feedDeclared() {
    return !QStringLiteral(QUILLMIC_UPDATE_FEED_URL).isEmpty();
}

void UpdaterService::checkForUpdates() {
    Console::print(QStringLiteral("[UpdaterService] Update checks are not available in this build"));
}
