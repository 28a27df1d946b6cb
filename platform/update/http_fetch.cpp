#include "platform/update/http_fetch.h"

#include <curl/curl.h>
#include <algorithm>
#include <dlfcn.h>
#include <memory>

namespace mv {

namespace {

// libcurl and the thirty-odd libraries it pulls in (TLS, Kerberos, LDAP,
// SSH...) cost every start of the program a good part of its loading time,
// yet only an update check uses them. So the library is opened when the
// first check needs it, not by the program loader. Its ABI number has been
// 4 since 2006.
constexpr const char* CurlLibraryName = "libcurl.so.4";

struct CurlFunctions {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*easyPerform)(CURL*) = nullptr;
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    const char* (*easyStrerror)(CURLcode) = nullptr;
    std::string loadError;  // empty once every function is there
};

template <typename F>
bool Bind(void* library, const char* name, F& function, std::string& error) {
    function = reinterpret_cast<F>(::dlsym(library, name));
    if (!function && error.empty()) error = std::string(CurlLibraryName) + " has no " + name;
    return function != nullptr;
}

// Opened and set up once, never closed: libcurl's global state stays for
// the life of the process.
const CurlFunctions& Curl() {
    static const CurlFunctions curl = [] {
        CurlFunctions f;
        void* library = ::dlopen(CurlLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = ::dlerror();
            f.loadError = why ? why : CurlLibraryName;
            return f;
        }
        Bind(library, "curl_global_init", f.globalInit, f.loadError);
        Bind(library, "curl_easy_init", f.easyInit, f.loadError);
        Bind(library, "curl_easy_cleanup", f.easyCleanup, f.loadError);
        Bind(library, "curl_easy_setopt", f.easySetopt, f.loadError);
        Bind(library, "curl_easy_perform", f.easyPerform, f.loadError);
        Bind(library, "curl_easy_getinfo", f.easyGetinfo, f.loadError);
        Bind(library, "curl_easy_strerror", f.easyStrerror, f.loadError);
        if (f.loadError.empty() && f.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            f.loadError = std::string(CurlLibraryName) + " could not be set up";
        return f;
    }();
    return curl;
}

struct Transfer {
    const FetchRequest& request;
    CURL* curl;
    std::uint64_t received = 0;
    std::uint64_t refusalReceived = 0;
    bool tooLarge = false;
    bool refusalCut = false;
    bool sinkFailed = false;
    bool timedOut = false;
};

bool PastDeadline(Transfer& t) {
    if (std::chrono::steady_clock::now() >= t.request.deadline) t.timedOut = true;
    return t.timedOut;
}

size_t OnData(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (PastDeadline(t)) return 0;
    long status = 0;
    Curl().easyGetinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        // The body of a refusal (an error page) is not the file: it is
        // dropped, but no more of it is read than of a file, so a server
        // that answers 404 and then sends without end is left at once.
        t.refusalReceived += bytes;
        if (t.refusalReceived > t.request.maxBytes) {
            t.refusalCut = true;
            return 0;
        }
        return bytes;
    }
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

// Called about once a second also while nothing arrives.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (PastDeadline(t)) return 1;
    return t.request.cancel && t.request.cancel->load() ? 1 : 0;
}

} // namespace

void PrepareHttpFetch() { Curl(); }

FetchResult HttpFetch(const FetchRequest& request) {
    const CurlFunctions& lib = Curl();
    if (!lib.loadError.empty())
        return {FetchOutcome::ConnectionFailed, "The HTTP library could not be loaded: " + lib.loadError};
    std::unique_ptr<CURL, void (*)(CURL*)> curl(lib.easyInit(), lib.easyCleanup);
    if (!curl) return {FetchOutcome::ConnectionFailed, "The HTTP library could not start a transfer"};
    Transfer transfer {request, curl.get()};
    char errorText[CURL_ERROR_SIZE] = "";
    CURL* c = curl.get();
    lib.easySetopt(c, CURLOPT_URL, request.url.c_str());
    lib.easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easySetopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easySetopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easySetopt(c, CURLOPT_MAXREDIRS, 5L);
    lib.easySetopt(c, CURLOPT_NOSIGNAL, 1L);  // we run on a thread of our own
    lib.easySetopt(c, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    lib.easySetopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    lib.easySetopt(c, CURLOPT_LOW_SPEED_TIME, request.stallSeconds);
    lib.easySetopt(c, CURLOPT_ERRORBUFFER, errorText);
    lib.easySetopt(c, CURLOPT_WRITEFUNCTION, &OnData);
    lib.easySetopt(c, CURLOPT_WRITEDATA, &transfer);
    lib.easySetopt(c, CURLOPT_NOPROGRESS, 0L);
    lib.easySetopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    lib.easySetopt(c, CURLOPT_XFERINFODATA, &transfer);
    if (request.maxBytes > 0)
        lib.easySetopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes));
    // The callbacks look at the deadline; the library's own time-out holds
    // it also where they are not called (a name that takes long to resolve).
    if (request.deadline != std::chrono::steady_clock::time_point::max()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline -
                                                                                std::chrono::steady_clock::now());
        if (left.count() <= 0) transfer.timedOut = true;
        lib.easySetopt(c, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
    }

    const CURLcode code = transfer.timedOut ? CURLE_OPERATION_TIMEDOUT : lib.easyPerform(c);
    long status = 0;
    lib.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // The library's clock may come a moment before ours.
    if (code == CURLE_OPERATION_TIMEDOUT && request.deadline - std::chrono::steady_clock::now() < std::chrono::seconds(1))
        transfer.timedOut = true;

    if (transfer.timedOut) return {FetchOutcome::TimedOut, request.url + " did not arrive in time"};
    // A refusal cut short (or announced larger than the file may be) is
    // still a refusal, whatever its length.
    const bool refused = status != 0 && status != 200;
    if (!refused && (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED))
        return {FetchOutcome::TooLarge, request.url + " is larger than expected"};
    if (transfer.sinkFailed) return {FetchOutcome::SinkFailed, "The download of " + request.url + " could not be stored"};
    if (code == CURLE_ABORTED_BY_CALLBACK) return {FetchOutcome::Cancelled, "The update check was cancelled"};
    if (code != CURLE_OK && !(refused && (transfer.refusalCut || code == CURLE_FILESIZE_EXCEEDED)))
        return {FetchOutcome::ConnectionFailed, request.url + ": " + (errorText[0] ? errorText : lib.easyStrerror(code))};
    if (status == 401 || status == 407)
        return {FetchOutcome::PasswordRequired, request.url + ": the server asks for a password"};
    if (status != 200)
        return {FetchOutcome::NotFound, request.url + ": the server answered " + std::to_string(status)};
    return {FetchOutcome::Ok, {}};
}

} // namespace mv
