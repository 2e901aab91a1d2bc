// The hub's answer to a repository listing.
#include "FuzzInput.h"

#include "common/hub/HubClient.h"
#include "common/hub/HubError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto listing = qm::hub::HubClient::parseListing(std::string(qm::fuzz::text(data, size)), "listing");
        for (const auto& file : listing.files) {
            // Whatever was accepted must be usable as a path inside the model folder.
            if (!qm::hub::HubClient::isSafeRelativePath(file.path) ||
                (!file.etag().empty() && !qm::hub::HubClient::isSafeRelativePath(file.etag()))) {
                __builtin_trap();
            }
        }
    } catch (const qm::hub::HubError&) {
    }
    return 0;
}
