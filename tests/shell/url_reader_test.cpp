// Reading libraries from http:// URLs: a python3 server (tests/support/
// http_fixture.py) serves a temporary folder on 127.0.0.1; a listening
// socket that never answers stands for a server that stalls.

#include "shell/host/url_reader.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "builtins/io/search_path.h"
#include "engine/errors.h"
#include "platform/terminal.h"
#include "shell/host/host.h"

#ifndef ORV_HTTP_FIXTURE
#error "ORV_HTTP_FIXTURE must name tests/support/http_fixture.py"
#endif

namespace {

// Bytes 1, 2, ... n as the letters a..z, A..Z, 0..9 over and over: a
// byte's value tells its position.
std::string patternBytes(int64_t n) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s;
    for (int64_t i = 0; i < n; ++i) s += kAlphabet[i % 62];
    return s;
}

class UrlReader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/orv-url-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        writeFile("twenty.txt", patternBytes(20));
        writeFile("fifty.txt", patternBytes(50));
        writeFile("hundred.txt", patternBytes(100));
        writeFile("large.bin", patternBytes(int64_t(3) << 20));
        writeFile("empty.txt", "");
        writeFile("urlsearch.zmk", "function y = urlsearch(x)\n  y = x;\nend\n");
        log_ = folder_ + "/requests.log";
        startServer();
    }
    static void TearDownTestSuite() {
        stopFixture(&server_);
        if (!folder_.empty()) {
            const std::string command = "rm -rf '" + folder_ + "'";
            if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder_.c_str());
        }
    }
    void SetUp() override {
        orv::forgetUnansweredServers();
        orv::setUrlSkipSecondsForTests(60);
        if (port_ <= 0) GTEST_SKIP() << "the HTTP fixture did not start (python3 missing?)";
        orv::clearUrlCache();
        orv::setUrlStallLimitForTests(30);
        orv::platform::clearInterrupt();
    }
    void TearDown() override {
        orv::forgetUnansweredServers();
        orv::setUrlSkipSecondsForTests(60);
        orv::setUrlWaitHook(nullptr, 0);
        orv::clearUrlCache();
        orv::setUrlStallLimitForTests(30);
        orv::platform::clearInterrupt();
    }

    static void writeFile(const std::string& name, const std::string& bytes) {
        std::ofstream f(folder_ + "/" + name, std::ios::binary);
        f << bytes;
    }
    // Starts the fixture with these extra arguments and reads the port it
    // prints (0 when it did not start).
    static int startFixture(const std::vector<std::string>& extra, pid_t* outPid) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return 0;
        std::vector<std::string> words = {"python3", ORV_HTTP_FIXTURE, folder_, "--parent",
                                          std::to_string(getpid())};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const pid_t pid = fork();
        if (pid < 0) return 0;
        if (pid == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
            execvp("python3", argv.data());
            _exit(127);
        }
        *outPid = pid;
        close(pipeFds[1]);
        std::string text;
        char c = 0;
        while (read(pipeFds[0], &c, 1) == 1 && c != '\n') text += c;
        close(pipeFds[0]);
        return std::atoi(text.c_str());
    }
    static void stopFixture(pid_t* pid) {
        if (*pid <= 0) return;
        kill(*pid, SIGTERM);
        int status = 0;
        waitpid(*pid, &status, 0);
        *pid = -1;
    }
    static void startServer() { port_ = startFixture({"--log", log_}, &server_); }

    static std::string url(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    // GET lines of the request log for a path.
    static int64_t requestsOf(const std::string& path) {
        std::ifstream f(log_);
        std::string line;
        int64_t n = 0;
        while (std::getline(f, line)) {
            if (line == "GET /" + path) ++n;
        }
        return n;
    }

    static std::string folder_;
    static std::string log_;
    static pid_t server_;
    static int port_;
};

std::string UrlReader::folder_;
std::string UrlReader::log_;
pid_t UrlReader::server_ = -1;
int UrlReader::port_ = 0;

// A socket that takes connections (the system completes them) and never
// answers.
class SilentServer {
public:
    SilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (fd_ >= 0) close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/lib.zmk"; }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A server that accepts every connection and never says a word, counting
// the connections it was asked for.
class AcceptingSilentServer {
public:
    AcceptingSilentServer() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = accept(fd_, nullptr, nullptr);
                if (client < 0) return;  // the socket was shut down
                if (stopping_.load()) {
                    close(client);
                    return;
                }
                ++accepted_;
                std::lock_guard<std::mutex> lock(clientsLock_);
                clients_.push_back(client);
            }
        });
    }
    ~AcceptingSilentServer() {
        stopping_ = true;
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        for (int client : clients_) close(client);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/lib/"; }
    int port() const { return port_; }
    int accepted() const { return accepted_.load(); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::mutex clientsLock_;
    std::vector<int> clients_;
};

// A server that accepts and never answers costs one wait: every URL on it
// then answers at once for the rest of the command and the skip time after
// it, with one notice for the thread that waited; other servers are asked
// as before. The wait hook runs while the transfer waits.
TEST_F(UrlReader, UnansweredServerIsSkippedAfterOneWait) {
    AcceptingSilentServer silent;
    ASSERT_GT(silent.port(), 0);
    orv::setUrlStallLimitForTests(1);
    int hookCalls = 0;
    orv::setUrlWaitHook([](intptr_t data) { ++*reinterpret_cast<int*>(data); }, reinterpret_cast<intptr_t>(&hookCalls));
    orv::beginUrlCommand();
    char buffer[64];
    int64_t length = -1;
    EXPECT_EQ(orv::readUrl((silent.base() + "a.zmk").c_str(), buffer, sizeof buffer, &length, 0), 300);
    EXPECT_EQ(silent.accepted(), 1);
    EXPECT_GT(hookCalls, 3);  // about ten a second for the second it waited
    const std::vector<std::string> notices = orv::takeUrlNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], silent.base() + "a.zmk");
    EXPECT_TRUE(orv::takeUrlNotices().empty());
    // The same command: other names, look-ups, the host name in capitals.
    const std::string upper = "HTTP://127.0.0.1:" + std::to_string(silent.port()) + "/other/b.m";
    for (const std::string& u : {silent.base() + "b.m", silent.base() + "c.zmk", upper}) {
        EXPECT_EQ(orv::readUrl(u.c_str(), buffer, sizeof buffer, &length, 0), 300) << u;
        EXPECT_EQ(orv::readUrl(u.c_str(), nullptr, 0, &length, 0), 300) << u;
    }
    // The next command, within the skip time: still skipped.
    orv::beginUrlCommand();
    EXPECT_EQ(orv::readUrl((silent.base() + "d.m").c_str(), nullptr, 0, &length, 0), 300);
    EXPECT_EQ(silent.accepted(), 1);
    EXPECT_TRUE(orv::takeUrlNotices().empty());
    // Another server is asked as ever.
    ASSERT_EQ(orv::readUrl(url("twenty.txt").c_str(), buffer, sizeof buffer, &length, 0), 0);
    EXPECT_EQ(length, 20);
    // Past the skip time, in a later command, it is asked again (one more
    // wait, one more notice); within its own command it stays skipped even
    // when the skip time is over.
    orv::forgetUnansweredServers();
    orv::setUrlSkipSecondsForTests(0);
    orv::beginUrlCommand();
    EXPECT_EQ(orv::readUrl((silent.base() + "e.m").c_str(), nullptr, 0, &length, 0), 300);
    EXPECT_EQ(silent.accepted(), 2);
    EXPECT_EQ(orv::readUrl((silent.base() + "f.m").c_str(), nullptr, 0, &length, 0), 300);
    EXPECT_EQ(silent.accepted(), 2);
    EXPECT_EQ(orv::takeUrlNotices().size(), 1u);
    orv::beginUrlCommand();
    EXPECT_EQ(orv::readUrl((silent.base() + "g.m").c_str(), nullptr, 0, &length, 0), 300);
    EXPECT_EQ(silent.accepted(), 3);
    EXPECT_EQ(orv::takeUrlNotices().size(), 1u);
}

// Notices go to the thread that waited: a worker's wait is not reported by
// the main thread, though the server is skipped for both.
TEST_F(UrlReader, NoticesBelongToTheThreadThatWaited) {
    AcceptingSilentServer silent;
    ASSERT_GT(silent.port(), 0);
    orv::setUrlStallLimitForTests(1);
    orv::beginUrlCommand();
    std::vector<std::string> workerNotices;
    std::thread worker([&] {
        int64_t length = 0;
        EXPECT_EQ(orv::readUrl((silent.base() + "w.m").c_str(), nullptr, 0, &length, 0), 300);
        workerNotices = orv::takeUrlNotices();
    });
    worker.join();
    EXPECT_EQ(workerNotices.size(), 1u);
    EXPECT_TRUE(orv::takeUrlNotices().empty());
    int64_t length = 0;
    EXPECT_EQ(orv::readUrl((silent.base() + "m.m").c_str(), nullptr, 0, &length, 0), 300);
    EXPECT_EQ(silent.accepted(), 1);
}

// Along the search path: the silent entry first, the names found in the
// folder after it. Three names cost one wait; the ones that exist are read
// from the folder, and the missing one answers 300.
TEST_F(UrlReader, SearchPathWithAnUnansweredEntryFirst) {
    AcceptingSilentServer silent;
    ASSERT_GT(silent.port(), 0);
    orv::setUrlStallLimitForTests(1);
    orv::beginUrlCommand();
    const std::string saved = zem::getSearchPath();
    ASSERT_EQ(zem::setSearchPath((silent.base() + ";" + folder_).c_str(), -1), 0);
    char buffer[256];
    int64_t length = 0;
    uint8_t sandboxed = 1;
    EXPECT_EQ(zem::searchLibraryPath("nosuchname", "m", nullptr, orv::readHostFile, buffer, sizeof buffer,
                                     &length, 0, &sandboxed),
              300);
    EXPECT_EQ(zem::searchLibraryPath("urlsearch", "zmk", nullptr, orv::readHostFile, buffer, sizeof buffer,
                                     &length, 0, &sandboxed),
              0);
    EXPECT_EQ(sandboxed, 0);  // read from the folder
    EXPECT_EQ(zem::searchLibraryPath("urlsearch", "zmk", nullptr, orv::readHostFile, nullptr, 0, &length, 0,
                                     &sandboxed),
              0);
    EXPECT_EQ(silent.accepted(), 1);
    EXPECT_EQ(orv::takeUrlNotices().size(), 1u);
    ASSERT_EQ(zem::setSearchPath(saved.c_str(), -1), 0);
}

TEST_F(UrlReader, OffsetsAndCapacities) {
    const std::string twenty = patternBytes(20);
    const std::string hundred = patternBytes(100);
    const std::string large = patternBytes(int64_t(3) << 20);
    struct Case {
        const char* path;
        int64_t offset;
        int64_t capacity;
        int rc;
        std::string expected;  // the bytes stored
    } cases[] = {
        // Bytes 6 to 20.
        {"twenty.txt", 5, 64, 0, twenty.substr(5)},
        {"twenty.txt", 0, 20, 0, twenty},
        // Longer than the room: the beginning, and 3.
        {"hundred.txt", 0, 50, zem::kErrDataOverflow, hundred.substr(0, 50)},
        {"hundred.txt", 40, 50, zem::kErrDataOverflow, hundred.substr(40, 50)},
        {"hundred.txt", 60, 50, 0, hundred.substr(60)},
        {"fifty.txt", 0, 50, 0, patternBytes(50)},
        {"fifty.txt", 0, 49, zem::kErrDataOverflow, patternBytes(49)},
        // An offset at or past the end gives nothing, as for files.
        {"twenty.txt", 20, 64, 0, ""},
        {"twenty.txt", 25, 64, 0, ""},
        // Cut early: the transfer stops, nothing is written past the room.
        {"large.bin", 0, 50, zem::kErrDataOverflow, large.substr(0, 50)},
        {"large.bin", 1000, 7, zem::kErrDataOverflow, large.substr(1000, 7)},
    };
    for (const Case& c : cases) {
        // First downloaded, then from the body kept by a read of the whole.
        for (int pass = 0; pass < 2; ++pass) {
            orv::clearUrlCache();
            if (pass == 1) {
                std::vector<char> whole(size_t(4) << 20);
                int64_t n = 0;
                ASSERT_EQ(orv::readUrl(url(c.path).c_str(), whole.data(), int64_t(whole.size()), &n, 0), 0);
            }
            std::vector<char> buffer(size_t(c.capacity) + 16, '#');
            int64_t length = -1;
            const int rc = orv::readUrl(url(c.path).c_str(), buffer.data(), c.capacity, &length, c.offset);
            EXPECT_EQ(rc, c.rc) << c.path << " offset " << c.offset << " pass " << pass;
            EXPECT_EQ(length, int64_t(c.expected.size())) << c.path << " offset " << c.offset;
            EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected) << c.path;
            // Nothing beyond the capacity is touched.
            EXPECT_EQ(std::string(buffer.data() + c.capacity, 16), std::string(16, '#')) << c.path;
        }
    }
}

TEST_F(UrlReader, NotFoundAnswers300) {
    const std::string missing = url("missing.zmk");
    const std::string empty = url("empty.txt");
    const std::string toFile = url("_redirect/file:///etc/hostname");
    const std::string toFtp = url("_redirect/ftp:%2F%2F127.0.0.1%2Fx");
    const std::string unreachable = "http://127.0.0.1:1/lib.zmk";
    const char* urls[] = {missing.c_str(), empty.c_str(), toFile.c_str(), toFtp.c_str(),
                          unreachable.c_str(), "file:///etc/hostname", "ftp://127.0.0.1/x",
                          "http:/x", ""};
    for (const char* u : urls) {
        for (int lookup = 0; lookup < 2; ++lookup) {
            char buffer[64];
            int64_t length = -1;
            EXPECT_EQ(orv::readUrl(u, lookup ? nullptr : buffer, sizeof buffer, &length, 0), 300)
                << u << (lookup ? " (look-up)" : "");
            EXPECT_EQ(length, 0) << u;
        }
    }
    EXPECT_EQ(orv::readUrl(nullptr, nullptr, 0, nullptr, 0), 300);
}

TEST_F(UrlReader, FollowsRedirectsToHttp) {
    char buffer[64];
    int64_t length = 0;
    ASSERT_EQ(orv::readUrl(url("_redirect/%2Ftwenty.txt").c_str(), buffer, sizeof buffer, &length, 2), 0);
    EXPECT_EQ(std::string(buffer, size_t(length)), patternBytes(20).substr(2));
}

TEST_F(UrlReader, UntrustedCertificateIsRefused) {
    // A server whose certificate no authority signed: the read must fail.
    const std::string cert = folder_ + "/cert.pem";
    const std::string key = folder_ + "/key.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                                " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key +
                                "' -out '" + cert + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "openssl cannot make a certificate";
    pid_t tlsServer = -1;
    const int tlsPort = startFixture({"--tls", cert, key}, &tlsServer);
    ASSERT_GT(tlsPort, 0);
    const std::string secure = "https://127.0.0.1:" + std::to_string(tlsPort) + "/twenty.txt";
    char buffer[64];
    int64_t length = -1;
    EXPECT_EQ(orv::readUrl(secure.c_str(), buffer, sizeof buffer, &length, 0), 300);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(orv::readUrl(secure.c_str(), nullptr, 0, &length, 0), 300);
    // The same server asked in plain http gets no answer it can read either.
    const std::string plain = "http://127.0.0.1:" + std::to_string(tlsPort) + "/twenty.txt";
    EXPECT_EQ(orv::readUrl(plain.c_str(), buffer, sizeof buffer, &length, 0), 300);
    stopFixture(&tlsServer);
}

TEST_F(UrlReader, HttpPrefixInAnyCase) {
    EXPECT_TRUE(orv::isHttpUrl("http://a"));
    EXPECT_TRUE(orv::isHttpUrl("HTTPS://a"));
    EXPECT_TRUE(orv::isHttpUrl("hTTp://a"));
    EXPECT_FALSE(orv::isHttpUrl("http:/a"));
    EXPECT_FALSE(orv::isHttpUrl("httpx://a"));
    EXPECT_FALSE(orv::isHttpUrl("ftp://a"));
    EXPECT_FALSE(orv::isHttpUrl(nullptr));
    char buffer[64];
    int64_t length = 0;
    std::string upper = url("twenty.txt");
    upper.replace(0, 4, "HTTP");
    ASSERT_EQ(orv::readUrl(upper.c_str(), buffer, sizeof buffer, &length, 0), 0);
    EXPECT_EQ(length, 20);
}

TEST_F(UrlReader, LookUpThenReadDownloadsOnce) {
    const int64_t before = requestsOf("fifty.txt");
    int64_t length = 0;
    ASSERT_EQ(orv::readUrl(url("fifty.txt").c_str(), nullptr, 0, &length, 0), 0);
    EXPECT_EQ(length, 50);
    char buffer[64];
    ASSERT_EQ(orv::readUrl(url("fifty.txt").c_str(), buffer, sizeof buffer, &length, 10), 0);
    EXPECT_EQ(std::string(buffer, size_t(length)), patternBytes(50).substr(10));
    ASSERT_EQ(orv::readUrl(url("fifty.txt").c_str(), buffer, sizeof buffer, &length, 0), 0);
    EXPECT_EQ(length, 50);
    EXPECT_EQ(requestsOf("fifty.txt") - before, 1);
    // Another URL replaces the kept body; a new command forgets it.
    ASSERT_EQ(orv::readUrl(url("twenty.txt").c_str(), nullptr, 0, &length, 0), 0);
    ASSERT_EQ(orv::readUrl(url("fifty.txt").c_str(), buffer, sizeof buffer, &length, 0), 0);
    EXPECT_EQ(requestsOf("fifty.txt") - before, 2);
    orv::clearUrlCache();
    ASSERT_EQ(orv::readUrl(url("fifty.txt").c_str(), buffer, sizeof buffer, &length, 0), 0);
    EXPECT_EQ(requestsOf("fifty.txt") - before, 3);
    // A read cut short keeps nothing.
    orv::clearUrlCache();
    const int64_t hundredBefore = requestsOf("hundred.txt");
    ASSERT_EQ(orv::readUrl(url("hundred.txt").c_str(), buffer, 50, &length, 0), zem::kErrDataOverflow);
    ASSERT_EQ(orv::readUrl(url("hundred.txt").c_str(), nullptr, 0, &length, 0), 0);
    EXPECT_EQ(length, 100);
    EXPECT_EQ(requestsOf("hundred.txt") - hundredBefore, 2);
}

TEST_F(UrlReader, StalledServerGivesUp) {
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    orv::setUrlStallLimitForTests(1);
    char buffer[64];
    int64_t length = -1;
    EXPECT_EQ(orv::readUrl(silent.url().c_str(), buffer, sizeof buffer, &length, 0), 300);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(orv::readUrl(silent.url().c_str(), nullptr, 0, &length, 0), 300);
}

TEST_F(UrlReader, StopKeyHaltsTheTransfer) {
    SilentServer silent;
    ASSERT_GT(silent.port(), 0);
    char buffer[64];
    int64_t length = -1;
    // Pressed before: answered at once, and the press stays for the engine.
    orv::platform::raiseInterrupt();
    EXPECT_EQ(orv::readUrl(silent.url().c_str(), buffer, sizeof buffer, &length, 0), zem::kErrHalted);
    EXPECT_TRUE(orv::platform::interruptPending());
    orv::platform::clearInterrupt();
    // Pressed while the transfer waits (the stall limit is far away).
    std::thread presser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        orv::platform::raiseInterrupt();
    });
    EXPECT_EQ(orv::readUrl(silent.url().c_str(), buffer, sizeof buffer, &length, 0), zem::kErrHalted);
    presser.join();
    EXPECT_TRUE(orv::platform::interruptPending());
    orv::platform::clearInterrupt();
    // A body kept from before is still served (no transfer to stop).
    ASSERT_EQ(orv::readUrl(url("twenty.txt").c_str(), nullptr, 0, &length, 0), 0);
    orv::platform::raiseInterrupt();
    EXPECT_EQ(orv::readUrl(url("twenty.txt").c_str(), buffer, sizeof buffer, &length, 0), 0);
    EXPECT_EQ(length, 20);
}

TEST_F(UrlReader, HostReaderAndSearchPath) {
    char buffer[256];
    int64_t length = 0;
    // The host's reader sends URLs here.
    ASSERT_EQ(orv::readHostFile(url("twenty.txt").c_str(), 1, buffer, sizeof buffer, &length, 5), 0);
    EXPECT_EQ(std::string(buffer, size_t(length)), patternBytes(20).substr(5));

    const std::string saved = zem::getSearchPath();
    ASSERT_EQ(zem::setSearchPath(url("").c_str(), -1), 0);
    uint8_t sandboxed = 0;
    ASSERT_EQ(zem::searchLibraryPath("urlsearch", "zmk", nullptr, orv::readHostFile, buffer,
                                     sizeof buffer, &length, 0, &sandboxed),
              0);
    EXPECT_EQ(std::string(buffer, size_t(length)), "function y = urlsearch(x)\n  y = x;\nend\n");
    EXPECT_EQ(sandboxed, 1);
    // Too long for the room: the search ends with 3 instead of going on.
    EXPECT_EQ(zem::searchLibraryPath("hundred", "txt", nullptr, orv::readHostFile, buffer, 50,
                                     &length, 0, &sandboxed),
              zem::kErrDataOverflow);
    EXPECT_EQ(zem::searchLibraryPath("missing", "zmk", nullptr, orv::readHostFile, buffer,
                                     sizeof buffer, &length, 0, &sandboxed),
              300);
    ASSERT_EQ(zem::setSearchPath(saved.c_str(), -1), 0);
}

}  // namespace
