#pragma once
// One HTTP(S) GET into a sink, for the update pack's own thread. Bounded in
// size (a refusal's body as much as the file's) and in time, and cut short
// when the caller's cancel flag is set.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mv {

enum class FetchOutcome {
    Ok,
    NotFound,          // the server answered, but not with the file (404 and other refusals)
    PasswordRequired,  // 401 or 407
    ConnectionFailed,  // unreachable, dropped, timed out
    TooLarge,          // more than the allowed bytes
    Cancelled,
    SinkFailed,        // the sink refused the data (a full disk)
    TimedOut,          // not through by the request's deadline
};

struct FetchResult {
    FetchOutcome outcome = FetchOutcome::ConnectionFailed;
    std::string error;  // what went wrong, for the user
};

struct FetchRequest {
    std::string url;
    std::uint64_t maxBytes = 0;
    // Receives the body piece by piece; returns false to stop with SinkFailed.
    std::function<bool(std::string_view)> sink;
    // Bytes so far; may be empty.
    std::function<void(std::uint64_t)> progress;
    const std::atomic<bool>* cancel = nullptr;
    long connectTimeoutSeconds = 30;
    // A transfer slower than 1 byte a second for this long counts as lost.
    long stallSeconds = 60;
    // A transfer still running at this moment ends with TimedOut, however
    // steadily its bytes trickle in; the default never comes.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// Only http:// and https:// addresses are fetched (also after redirects).
FetchResult HttpFetch(const FetchRequest& request);

// Loads and prepares the HTTP library when it is not yet; call it on the
// main thread before a thread fetches (the library's global set-up is not
// thread-safe). A library that cannot be loaded makes every fetch fail with
// ConnectionFailed and the loader's reason.
void PrepareHttpFetch();

} // namespace mv
