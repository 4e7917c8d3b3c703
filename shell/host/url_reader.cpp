#include "shell/host/url_reader.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors.h"
#include "platform/terminal.h"

namespace orv {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNotFound = 300;
// A body kept after a look-up: at most this large, for at most this long.
constexpr int64_t kKeptBodyMax = int64_t(64) << 20;
constexpr auto kKeptBodyLife = std::chrono::seconds(10);

std::atomic<int> gStallSeconds{30};

// Servers that gave no answer for the stall limit: skipped for the rest of
// the command in which that happened and for kUnansweredLife after it.
std::atomic<int> gUnansweredSeconds{60};
constexpr size_t kUnansweredMax = 64;

struct Unanswered {
    std::string origin;   // "scheme://authority", letters in lower case
    Clock::time_point until;
    uint64_t command = 0;
};

struct UrlNotice {
    std::thread::id thread;
    std::string url;
};

struct Unanswering {
    std::mutex lock;
    std::vector<Unanswered> servers;
    std::vector<UrlNotice> notices;
};

Unanswering& unanswering() {
    static Unanswering state;
    return state;
}

std::atomic<uint64_t> gCommand{1};

std::atomic<UrlWaitHook> gWaitHook{nullptr};
std::atomic<intptr_t> gWaitHookData{0};

// "http://Host:81/a/b" -> "http://host:81": the server a URL goes to.
std::string originOf(const char* url) {
    std::string origin;
    const char* p = url;
    while (*p != '\0' && *p != ':') origin += char(std::tolower(static_cast<unsigned char>(*p++)));
    if (std::strncmp(p, "://", 3) != 0) return std::string();
    origin += "://";
    p += 3;
    while (*p != '\0' && *p != '/' && *p != '?' && *p != '#') {
        origin += char(std::tolower(static_cast<unsigned char>(*p++)));
    }
    return origin;
}

// True when the server of the URL is skipped now.
bool skippedServer(const std::string& origin) {
    if (origin.empty()) return false;
    Unanswering& u = unanswering();
    std::lock_guard<std::mutex> lock(u.lock);
    const Clock::time_point now = Clock::now();
    const uint64_t command = gCommand.load();
    for (const Unanswered& entry : u.servers) {
        if (entry.origin == origin && (entry.command == command || now < entry.until)) return true;
    }
    return false;
}

// Notes a server that gave no answer, with a notice for the thread that
// waited for it.
void noteUnanswered(const std::string& origin, const char* url) {
    if (origin.empty()) return;
    try {
        Unanswering& u = unanswering();
        std::lock_guard<std::mutex> lock(u.lock);
        const Clock::time_point now = Clock::now();
        const uint64_t command = gCommand.load();
        // Entries that no longer count make room.
        std::erase_if(u.servers, [&](const Unanswered& e) {
            return e.origin == origin || (e.command != command && now >= e.until);
        });
        if (u.servers.size() >= kUnansweredMax) u.servers.erase(u.servers.begin());
        u.servers.push_back(Unanswered{origin, now + std::chrono::seconds(gUnansweredSeconds.load()), command});
        if (u.notices.size() < kUnansweredMax) u.notices.push_back(UrlNotice{std::this_thread::get_id(), url});
    } catch (...) {
        // Without memory the server is simply asked again next time.
    }
}

// Option numbers of the protocol limits: the text forms (libcurl 7.85 on)
// and the older bit masks, which newer headers mark as deprecated.
constexpr int kOptProtocols = CURLOPTTYPE_LONG + 181;
constexpr int kOptRedirProtocols = CURLOPTTYPE_LONG + 182;
constexpr int kOptProtocolsText = CURLOPTTYPE_STRINGPOINT + 318;
constexpr int kOptRedirProtocolsText = CURLOPTTYPE_STRINGPOINT + 319;

// The body of the last look-up (null destination).
struct KeptBody {
    std::mutex lock;
    bool valid = false;
    std::string url;
    std::vector<char> body;
    Clock::time_point when;
};

KeptBody& keptBody() {
    static KeptBody kept;
    return kept;
}

bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != *prefix) return false;
    }
    return true;
}

// One transfer's state, shared by the body and progress callbacks.
struct Transfer {
    char* destination = nullptr;  // null: a look-up
    int64_t capacity = 0;
    int64_t offset = 0;
    int64_t received = 0;         // body bytes seen so far
    int64_t stored = 0;           // bytes copied to destination
    bool overflow = false;        // more bytes came than the capacity holds
    std::vector<char>* keep = nullptr;  // a look-up's copy of the body
    bool keptWhole = true;        // false: the body outgrew kKeptBodyMax
    bool interrupted = false;
    bool stalled = false;
    int64_t lastCount = -1;
    Clock::time_point lastProgress;
    int stallSeconds = 30;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    Transfer* t = static_cast<Transfer*>(user);
    if (size != 0 && count > SIZE_MAX / size) return 0;
    const size_t n = size * count;
    const int64_t start = t->received;  // stream position of data[0]
    if (n > size_t(INT64_MAX - start)) return 0;
    t->received = start + int64_t(n);
    if (t->destination == nullptr) {
        if (t->keep == nullptr || !t->keptWhole) return n;
        if (t->received > kKeptBodyMax) {
            // It exists and is large: enough for a look-up.
            t->keptWhole = false;
            t->keep->clear();
            return 0;
        }
        try {
            t->keep->insert(t->keep->end(), data, data + n);
        } catch (...) {
            t->keptWhole = false;
            t->keep->clear();
            return 0;
        }
        return n;
    }
    // The part at or after the offset.
    if (t->received <= t->offset) return n;
    const int64_t from = t->offset > start ? t->offset - start : 0;
    const int64_t part = int64_t(n) - from;
    const int64_t room = t->capacity - t->stored;
    if (part > room) {
        if (room > 0) std::memcpy(t->destination + t->stored, data + from, size_t(room));
        t->stored += room > 0 ? room : 0;
        t->overflow = true;
        return 0;  // ends the transfer: the rest is not needed
    }
    std::memcpy(t->destination + t->stored, data + from, size_t(part));
    t->stored += part;
    return n;
}

// True when the transfer must end: the stop key is pressed (the press
// stays pending, so the engine's own check halts the command too) or no
// body byte came for the stall limit.
bool shouldStop(Transfer* t) {
    if (platform::interruptPending()) {
        t->interrupted = true;
        return true;
    }
    const Clock::time_point now = Clock::now();
    if (t->received != t->lastCount) {
        t->lastCount = t->received;
        t->lastProgress = now;
    } else if (now - t->lastProgress >= std::chrono::seconds(t->stallSeconds)) {
        t->stalled = true;
        return true;
    }
    return false;
}

// Called by libcurl during the transfer, also while nothing arrives.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return shouldStop(static_cast<Transfer*>(user)) ? 1 : 0;
}

// libcurl is opened at the first URL read, not when the program starts:
// linked in, it and the thirty libraries it needs would take several times
// the terminal's whole start-up to load and relocate.
struct CurlApi {
    CURLcode (*globalInit)(long) = nullptr;
    CURL* (*easyInit)() = nullptr;
    CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
    void (*easyCleanup)(CURL*) = nullptr;
    curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
    void (*slistFreeAll)(curl_slist*) = nullptr;
    curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
    CURLM* (*multiInit)() = nullptr;
    CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multiPerform)(CURLM*, int*) = nullptr;
    // curl_multi_poll (7.66 on), else curl_multi_wait.
    CURLMcode (*multiPoll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
    CURLMcode (*multiCleanup)(CURLM*) = nullptr;
    bool protocolTexts = false;  // CURLOPT_PROTOCOLS_STR is known (7.85 on)
};

template <typename Fn>
bool bind(void* library, const char* name, Fn* out) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) return false;
    *out = reinterpret_cast<Fn>(symbol);
    return true;
}

CurlApi loadCurl() {
    CurlApi api;
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) library = dlopen("libcurl.so", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return api;
    CurlApi loaded;
    const bool all = bind(library, "curl_global_init", &loaded.globalInit) &&
                     bind(library, "curl_easy_init", &loaded.easyInit) &&
                     bind(library, "curl_easy_setopt", &loaded.easySetopt) &&
                     bind(library, "curl_easy_cleanup", &loaded.easyCleanup) &&
                     bind(library, "curl_slist_append", &loaded.slistAppend) &&
                     bind(library, "curl_slist_free_all", &loaded.slistFreeAll) &&
                     bind(library, "curl_version_info", &loaded.versionInfo) &&
                     bind(library, "curl_multi_init", &loaded.multiInit) &&
                     bind(library, "curl_multi_add_handle", &loaded.multiAddHandle) &&
                     bind(library, "curl_multi_remove_handle", &loaded.multiRemoveHandle) &&
                     bind(library, "curl_multi_perform", &loaded.multiPerform) &&
                     (bind(library, "curl_multi_poll", &loaded.multiPoll) ||
                      bind(library, "curl_multi_wait", &loaded.multiPoll)) &&
                     bind(library, "curl_multi_info_read", &loaded.multiInfoRead) &&
                     bind(library, "curl_multi_cleanup", &loaded.multiCleanup);
    // The library stays loaded for the rest of the process.
    if (!all || loaded.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return api;
    const curl_version_info_data* version = loaded.versionInfo(CURLVERSION_NOW);
    if (version == nullptr || version->version_num < 0x071304) return api;  // 7.19.4: redirect protocols
    loaded.protocolTexts = version->version_num >= 0x075500;
    return loaded;
}

// Null when libcurl is missing or unusable (every URL then answers 300).
const CurlApi* curlApi() {
    static const CurlApi api = loadCurl();
    return api.easyInit != nullptr ? &api : nullptr;
}

// Runs the transfer, looking at the stop key and the stall limit every
// tenth of a second (libcurl's own loop calls the progress callback only
// once a second while it waits). The transfer's result; CURLE_ABORTED_BY_CALLBACK
// when it was ended here.
CURLcode perform(const CurlApi* api, CURL* curl, Transfer* t) {
    CURLM* multi = api->multiInit();
    if (multi == nullptr) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_FAILED_INIT;
    if (api->multiAddHandle(multi, curl) == CURLM_OK) {
        for (;;) {
            int running = 0;
            if (api->multiPerform(multi, &running) != CURLM_OK) break;
            bool done = false;
            int queued = 0;
            while (CURLMsg* message = api->multiInfoRead(multi, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
                    result = message->data.result;
                    done = true;
                }
            }
            if (done || running == 0) break;
            if (shouldStop(t)) {
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int ready = 0;
            if (api->multiPoll(multi, nullptr, 0, 100, &ready) != CURLM_OK) break;
            // The caller's windows keep painting meanwhile.
            if (UrlWaitHook hook = gWaitHook.load()) hook(gWaitHookData.load());
        }
        api->multiRemoveHandle(multi, curl);
    }
    api->multiCleanup(multi);
    return result;
}

// Runs one transfer; answers 0 (the body ended or was cut on purpose), 300
// or 501.
int transfer(const char* url, Transfer* t) {
    const CurlApi* api = curlApi();
    if (api == nullptr) return kNotFound;
    CURL* curl = api->easyInit();
    if (curl == nullptr) return kNotFound;
    curl_slist* headers = api->slistAppend(nullptr, "Cache-Control: no-cache");
    t->stallSeconds = urlStallLimitSeconds();
    t->lastProgress = Clock::now();
    bool ok = headers != nullptr;
    auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
    set(api->easySetopt(curl, CURLOPT_URL, url));
    set(api->easySetopt(curl, CURLOPT_USERAGENT, "Halvorn ZEM"));
    set(api->easySetopt(curl, CURLOPT_HTTPHEADER, headers));
    if (api->protocolTexts) {
        set(api->easySetopt(curl, CURLoption(kOptProtocolsText), "http,https"));
        set(api->easySetopt(curl, CURLoption(kOptRedirProtocolsText), "http,https"));
    } else {
        const long http = long(CURLPROTO_HTTP | CURLPROTO_HTTPS);
        set(api->easySetopt(curl, CURLoption(kOptProtocols), http));
        set(api->easySetopt(curl, CURLoption(kOptRedirProtocols), http));
    }
    set(api->easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
    set(api->easySetopt(curl, CURLOPT_MAXREDIRS, 20L));
    set(api->easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    set(api->easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    set(api->easySetopt(curl, CURLOPT_FAILONERROR, 1L));
    set(api->easySetopt(curl, CURLOPT_NOSIGNAL, 1L));
    set(api->easySetopt(curl, CURLOPT_WRITEFUNCTION, &onBody));
    set(api->easySetopt(curl, CURLOPT_WRITEDATA, t));
    set(api->easySetopt(curl, CURLOPT_NOPROGRESS, 0L));
    set(api->easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress));
    set(api->easySetopt(curl, CURLOPT_XFERINFODATA, t));
    int rc = kNotFound;
    if (ok) {
        const CURLcode result = perform(api, curl, t);
        if (t->interrupted) {
            rc = zem::kErrHalted;
        } else if (result == CURLE_OK) {
            rc = 0;
        } else if (result == CURLE_WRITE_ERROR && (t->overflow || !t->keptWhole)) {
            rc = 0;
        }
    }
    if (headers != nullptr) api->slistFreeAll(headers);
    api->easyCleanup(curl);
    return rc;
}

// Copies body[offset..] into destination; 0 or 3 (beginning copied).
int copyFromBody(const std::vector<char>& body, char* destination, int64_t capacity,
                 int64_t* outLength, int64_t offset) {
    const int64_t size = int64_t(body.size());
    const int64_t from = offset < size ? offset : size;
    const int64_t length = size - from;
    const int64_t copied = length > capacity ? capacity : length;
    if (copied > 0) std::memcpy(destination, body.data() + from, size_t(copied));
    if (outLength) *outLength = copied;
    return length > capacity ? zem::kErrDataOverflow : 0;
}

}  // namespace

bool isHttpUrl(const char* text) {
    return text != nullptr && (startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://"));
}

void setUrlStallLimitForTests(int seconds) { gStallSeconds.store(seconds < 1 ? 1 : seconds); }

int urlStallLimitSeconds() { return gStallSeconds.load(); }

void beginUrlCommand() { gCommand.fetch_add(1); }

void setUrlSkipSecondsForTests(int seconds) { gUnansweredSeconds.store(seconds < 0 ? 0 : seconds); }

void forgetUnansweredServers() {
    Unanswering& u = unanswering();
    std::lock_guard<std::mutex> lock(u.lock);
    u.servers.clear();
    u.notices.clear();
}

std::vector<std::string> takeUrlNotices() {
    std::vector<std::string> taken;
    Unanswering& u = unanswering();
    std::lock_guard<std::mutex> lock(u.lock);
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = u.notices.begin(); it != u.notices.end();) {
        if (it->thread == self) {
            taken.push_back(std::move(it->url));
            it = u.notices.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void setUrlWaitHook(UrlWaitHook hook, intptr_t data) {
    gWaitHookData.store(data);
    gWaitHook.store(hook);
}

void clearUrlCache() {
    KeptBody& kept = keptBody();
    std::lock_guard<std::mutex> lock(kept.lock);
    kept.valid = false;
    kept.url.clear();
    std::vector<char>().swap(kept.body);
}

int readUrl(const char* url, char* destination, int64_t capacity, int64_t* outLength,
            int64_t startOffset) {
    if (outLength) *outLength = 0;
    if (!isHttpUrl(url) || startOffset < 0) return kNotFound;
    if (capacity < 0) capacity = 0;
    KeptBody& kept = keptBody();

    // The body of this URL read a moment ago in the same command.
    {
        std::lock_guard<std::mutex> lock(kept.lock);
        if (kept.valid && Clock::now() - kept.when < kKeptBodyLife && kept.url == url) {
            if (destination == nullptr) {
                if (outLength) *outLength = int64_t(kept.body.size());
                return 0;
            }
            return copyFromBody(kept.body, destination, capacity, outLength, startOffset);
        }
    }

    if (platform::interruptPending()) return zem::kErrHalted;
    // A server that gave no answer a moment ago is not waited for again.
    const std::string origin = originOf(url);
    if (skippedServer(origin)) return kNotFound;

    Transfer t;
    t.destination = destination;
    t.capacity = capacity;
    t.offset = startOffset;
    std::vector<char> body;
    if (destination == nullptr) t.keep = &body;
    const int rc = transfer(url, &t);
    if (t.stalled && !t.interrupted) noteUnanswered(origin, url);
    if (rc != 0) return rc;
    if (t.received == 0) return kNotFound;  // an empty body, as an empty file
    // The whole body is kept when it was seen whole: a look-up's copy, or a
    // read from the start that fitted.
    const bool whole = destination == nullptr ? t.keptWhole : startOffset == 0 && !t.overflow;
    if (whole && t.received <= kKeptBodyMax) {
        try {
            if (destination != nullptr) body.assign(destination, destination + t.stored);
            std::lock_guard<std::mutex> lock(kept.lock);
            kept.url = url;
            kept.body.swap(body);
            kept.when = Clock::now();
            kept.valid = true;
        } catch (...) {
            // Nothing kept: the next read downloads it again.
            clearUrlCache();
        }
    }
    if (destination == nullptr) {
        if (outLength) *outLength = t.received;
        return 0;
    }
    if (outLength) *outLength = t.stored;
    return t.overflow ? zem::kErrDataOverflow : 0;
}

}  // namespace orv
