#include "platform/update/http_fetch.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace mv {

namespace {

struct Transfer {
    const FetchRequest& request;
    CURL* curl;
    std::uint64_t received = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
};

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // The body of a refusal (an error page) is not the file: drop it.
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) return bytes;
    if (t.received + bytes > t.request.maxBytes) {
        t.tooLarge = true;
        return 0;
    }
    if (!t.request.sink(std::string_view(data, bytes))) {
        t.sinkFailed = true;
        return 0;
    }
    t.received += bytes;
    if (t.request.progress) t.request.progress(t.received);
    return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    return t.request.cancel && t.request.cancel->load() ? 1 : 0;
}

} // namespace

void PrepareHttpFetch() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

FetchResult HttpFetch(const FetchRequest& request) {
    PrepareHttpFetch();
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return {FetchOutcome::ConnectionFailed, "The HTTP library could not start a transfer"};
    Transfer transfer {request, curl.get()};
    char errorText[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // we run on a thread of our own
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, request.stallSeconds);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    if (request.maxBytes > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));

    const CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        return {FetchOutcome::TooLarge, request.url + " is larger than expected"};
    if (transfer.sinkFailed) return {FetchOutcome::SinkFailed, "The download of " + request.url + " could not be stored"};
    if (code == CURLE_ABORTED_BY_CALLBACK) return {FetchOutcome::Cancelled, "The update check was cancelled"};
    if (code != CURLE_OK)
        return {FetchOutcome::ConnectionFailed, request.url + ": " + (errorText[0] ? errorText : curl_easy_strerror(code))};
    if (status == 401 || status == 407)
        return {FetchOutcome::PasswordRequired, request.url + ": the server asks for a password"};
    if (status != 200)
        return {FetchOutcome::NotFound, request.url + ": the server answered " + std::to_string(status)};
    return {FetchOutcome::Ok, {}};
}

} // namespace mv
