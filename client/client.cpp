/*
 * Constructs a Client whose program folder always ends in a slash.
 */
#include "client/client.h"

namespace mv {

Client::Client(std::string programFolder, ClientView* view)
    : Log(*this), exeFolder_(std::move(programFolder)), view_(view) {
    // An empty folder stays empty; "work" becomes "work/".
    if (!exeFolder_.empty() && exeFolder_.back() != '/') exeFolder_ += '/';
}

} // namespace mv
