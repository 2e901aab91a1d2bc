#pragma once

#include <stdexcept>
#include <string>

namespace qm::hub {

// Every failure of the hub client. The message is meant for a log line and
// names the repository or file.
class HubError : public std::runtime_error {
public:
    enum class Kind {
        Network,      // no connection, connection broken or stalled (a later attempt
                      // resumes)
        Unauthorized, // HTTP 401: the hub answers this for a missing or private
                      // repository
        Forbidden,    // HTTP 403: gated repository or refused token
        NotFound,     // HTTP 404: revision or file not found
        Http,         // any other HTTP error status
        DiskFull,     // not enough space for the download
        Changed,      // the file on the hub is not the one the listing announced
        Corrupt,      // downloaded bytes do not match the hub's hash or size
        BadResponse,  // the hub's answer could not be understood or names an unsafe
                      // path
        Io,           // a local file could not be written or moved
        Cancelled,
    };

    HubError(Kind kind, const std::string& message, long httpStatus = 0)
        : std::runtime_error(message), kind_(kind), httpStatus_(httpStatus) {}

    Kind kind() const { return kind_; }
    long httpStatus() const { return httpStatus_; }
    // Broken connections and server-side trouble are worth another attempt;
    // refusals and bad data are not.
    bool isRetryable() const {
        return kind_ == Kind::Network || (kind_ == Kind::Http && (httpStatus_ >= 500 || httpStatus_ == 429));
    }

private:
    Kind kind_;
    long httpStatus_;
};

} // namespace qm::hub
