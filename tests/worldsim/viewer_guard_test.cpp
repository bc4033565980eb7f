// Who may use the viewer's API: the guard's answers for every kind of
// request, and a viewer started with a token refusing writes without it
// before anything reaches the worlds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tools/worldsim/snapshot.h"
#include "tools/worldsim/viewer.h"
#include "tools/worldsim/viewer_guard.h"

namespace {

// A status of 0 means the guard lets the request through; any other value is the HTTP status it
// refuses with. Going by the cases, a request holds the method, the Host header, the Origin, the
// content type and the token, and a guard holds the bind address, the port and the token it
// requires.
struct GuardCase {
    const char* what;
    SimGuard guard;
    SimGuardRequest request;
    int status;
};

// The loopback and wildcard guards require no token; the LAN guard requires one.
const SimGuard LOOPBACK{"127.0.0.1", 5680, ""};
const SimGuard WILDCARD{"0.0.0.0", 5680, ""};
const SimGuard LAN{"192.168.1.20", 5680, "c0ffee"};
constexpr const char* JSON = "application/json";

TEST(WorldsimViewerGuard, AnswersEveryKindOfRequest) {
    // The cases cover several rules. The host must be the bind address or localhost (any case)
    // with the same port. An Origin, when present, must be http on an accepted host. POST and PUT
    // need a JSON type, parameters allowed, or get 415. OPTIONS and PATCH are refused. A wildcard
    // bind accepts any address but no name. A LAN guard needs the exact token on every request,
    // and a write without one gets 403 before its type is looked at.
    const std::vector<GuardCase> cases = {
        {"page by address", LOOPBACK, {"GET", "127.0.0.1:5680", "", "", ""}, 0},
        {"page by name", LOOPBACK, {"GET", "LocalHost:5680", "", "", ""}, 0},
        {"head", LOOPBACK, {"HEAD", "localhost:5680", "", "", ""}, 0},
        {"rebound name", LOOPBACK, {"GET", "rebound.example:5680", "", "", ""}, 403},
        {"no port", LOOPBACK, {"GET", "127.0.0.1", "", "", ""}, 403},
        {"other port", LOOPBACK, {"GET", "127.0.0.1:80", "", "", ""}, 403},
        {"no host", LOOPBACK, {"GET", "", "", "", ""}, 403},
        {"name ending like ours", LOOPBACK, {"GET", "evil127.0.0.1:5680", "", "", ""}, 403},
        {"own origin", LOOPBACK, {"POST", "127.0.0.1:5680", "http://127.0.0.1:5680", JSON, ""}, 0},
        {"origin by name", LOOPBACK, {"POST", "127.0.0.1:5680", "http://localhost:5680", JSON, ""}, 0},
        {"foreign origin", LOOPBACK, {"POST", "127.0.0.1:5680", "http://evil.example", JSON, ""}, 403},
        {"foreign origin reading", LOOPBACK, {"GET", "127.0.0.1:5680", "https://evil.example", "", ""}, 403},
        {"null origin", LOOPBACK, {"POST", "127.0.0.1:5680", "null", JSON, ""}, 403},
        {"other scheme", LOOPBACK, {"POST", "127.0.0.1:5680", "https://127.0.0.1:5680", JSON, ""}, 403},
        {"json with charset", LOOPBACK, {"POST", "127.0.0.1:5680", "", "Application/JSON; charset=utf-8", ""}, 0},
        {"text/plain", LOOPBACK, {"POST", "127.0.0.1:5680", "", "text/plain", ""}, 415},
        {"form", LOOPBACK, {"POST", "127.0.0.1:5680", "", "application/x-www-form-urlencoded", ""}, 415},
        {"no type", LOOPBACK, {"POST", "127.0.0.1:5680", "", "", ""}, 415},
        {"json lookalike", LOOPBACK, {"POST", "127.0.0.1:5680", "", "application/jsonp", ""}, 415},
        {"preflight", LOOPBACK, {"OPTIONS", "127.0.0.1:5680", "http://evil.example", "", ""}, 403},
        {"own preflight", LOOPBACK, {"OPTIONS", "127.0.0.1:5680", "", "", ""}, 405},
        {"delete", LOOPBACK, {"DELETE", "127.0.0.1:5680", "", JSON, ""}, 0},
        {"delete without a body", LOOPBACK, {"DELETE", "127.0.0.1:5680", "", "", ""}, 0},
        {"delete from another page", LOOPBACK, {"DELETE", "127.0.0.1:5680", "http://evil.example", "", ""}, 403},
        {"put", LOOPBACK, {"PUT", "127.0.0.1:5680", "", JSON, ""}, 0},
        {"put as text", LOOPBACK, {"PUT", "127.0.0.1:5680", "", "text/plain", ""}, 415},
        {"patch", LOOPBACK, {"PATCH", "127.0.0.1:5680", "", JSON, ""}, 405},
        {"wildcard by address", WILDCARD, {"GET", "10.1.2.3:5680", "", "", ""}, 0},
        {"wildcard by name", WILDCARD, {"GET", "box.example:5680", "", "", ""}, 403},
        {"lan address", LAN, {"GET", "192.168.1.20:5680", "", "", "c0ffee"}, 0},
        {"lan, another address", LAN, {"GET", "192.168.1.21:5680", "", "", "c0ffee"}, 403},
        {"lan write with token", LAN, {"POST", "192.168.1.20:5680", "", JSON, "c0ffee"}, 0},
        {"lan write without token", LAN, {"POST", "192.168.1.20:5680", "", JSON, ""}, 403},
        {"lan put without token", LAN, {"PUT", "192.168.1.20:5680", "", JSON, ""}, 403},
        {"lan delete without token", LAN, {"DELETE", "192.168.1.20:5680", "", "", ""}, 403},
        {"lan delete with token", LAN, {"DELETE", "192.168.1.20:5680", "", "", "c0ffee"}, 0},
        {"lan write, wrong token", LAN, {"POST", "192.168.1.20:5680", "", JSON, "c0ffef"}, 403},
        {"lan write, longer token", LAN, {"POST", "192.168.1.20:5680", "", JSON, "c0ffee0"}, 403},
        {"lan text write without token", LAN, {"POST", "192.168.1.20:5680", "", "text/plain", ""}, 403},
        {"lan read without token", LAN, {"GET", "192.168.1.20:5680", "", "", ""}, 403},
        {"lan head without token", LAN, {"HEAD", "192.168.1.20:5680", "", "", ""}, 403},
        {"lan read, wrong token", LAN, {"GET", "192.168.1.20:5680", "", "", "c0ffef"}, 403},
    };
    for (const GuardCase& c : cases) {
        std::string why;
        EXPECT_EQ(sim_guard_check(c.guard, c.request, &why), c.status) << c.what;
        // A reason must be given exactly when the request is refused, and must be empty when it
        // passes.
        EXPECT_EQ(why.empty(), c.status == 0) << c.what << ": " << why;
    }
}

TEST(WorldsimViewerGuard, LoopbackIsTheWholeOfItsBlockAndNothingElse) {
    // Every address starting 127. counts, and nothing else does: not the wildcard, not the name
    // localhost, not IPv6 loopback, not the empty string.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"127.0.0.1", true}, {"127.1.2.3", true},  {"0.0.0.0", false},    {"192.168.1.20", false},
        {"128.0.0.1", false}, {"localhost", false}, {"::1", false},       {"", false},
    };
    for (const auto& [address, loopback] : cases) EXPECT_EQ(sim_address_is_loopback(address), loopback) << address;
}

// The policy names the page's script and style by their digests in base64,
// padded as the digest's length needs.
TEST(WorldsimViewerGuard, HeadersNameThePageByItsDigests) {
    // The digests are passed as hex, and the policy carries their bytes in base64. "ff" is one
    // byte and becomes "/w==" with two pad characters. "fffe" is two bytes and becomes "//4=" with
    // one. "00ff10" is three bytes and becomes "AP8Q" with none.
    const std::string empty_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const struct {
        std::string script;
        std::string style;
        std::string names;
    } cases[] = {
        {empty_sha256, "ff",
         "script-src 'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='; style-src 'sha256-/w=='"},
        {"fffe", "00ff10", "script-src 'sha256-//4='; style-src 'sha256-AP8Q'"},
    };
    for (const auto& c : cases) {
        std::vector<SimHeader> headers = sim_guard_headers(c.script, c.style);
        auto value = [&](const std::string& name) {
            for (const SimHeader& header : headers) {
                if (header.name == name) return header.value;
            }
            return std::string();
        };
        const std::string policy = value("Content-Security-Policy");
        EXPECT_NE(policy.find(c.names), std::string::npos) << policy;
        EXPECT_NE(policy.find("frame-ancestors 'none'"), std::string::npos) << policy;
        EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
        // No source keyword containing "unsafe" may appear anywhere in the policy.
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
        EXPECT_EQ(value("X-Frame-Options"), "DENY");
        EXPECT_EQ(value("X-Content-Type-Options"), "nosniff");
    }
}

TEST(WorldsimViewerGuard, TokensAreLongAndFresh) {
    std::string first = sim_guard_new_token();
    // 32 lowercase hex characters. The inequality check only shows that two calls in a row differ.
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    EXPECT_NE(sim_guard_new_token(), first);
}

// A viewer in this process with a token, over a picture with one world. A
// stand-in for the protocol thread answers every command and keeps its text.
class WorldsimViewerToken : public ::testing::Test {
protected:
    void SetUp() override {
        // The world "demo" is published before the viewer starts, so its routes find it at once.
        // Port 0 lets the viewer pick a port, which comes back through `port`, and "s3cret" is the
        // token every request must carry.
        sim_shared_publish(&shared, std::make_shared<ViewState>(ViewState{1, "", {ViewWorld{"demo", 1, 30, 2, {}, {}}}}));
        std::string error;
        viewer = sim_viewer_start(&shared, "127.0.0.1", 0, "s3cret", &port, &error);
        ASSERT_NE(viewer, nullptr) << error;
        // Runs for at most 2000 rounds of 5 ms, about 10 s, or until `done`. Each command's text
        // is recorded under the lock, and its reply promise is fulfilled with 200 so the viewer's
        // request can finish.
        answering = std::thread([this] {
            for (int i = 0; i < 2000 && !done.load(); ++i) {
                for (SimCommand& command : sim_shared_take(&shared)) {
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        said.push_back(command.text);
                    }
                    command.reply.set_value({200, "said"});
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }

    void TearDown() override {
        // The answering thread is stopped and joined before the viewer stops. After that, nothing
        // takes commands from `shared` while it shuts down.
        done.store(true);
        if (answering.joinable()) answering.join();
        shared.stopping.store(true);
        sim_viewer_stop(viewer);
    }

    int Say(const std::string& text, const httplib::Headers& headers) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(5, 0);
        // The text is pasted into the JSON without escaping, so it must contain no quotes or
        // backslashes.
        auto answer = client.Post("/api/worlds/demo/say", headers, "{\"text\": \"" + text + "\"}", "application/json");
        return answer ? answer->status : 0;
    }

    std::vector<std::string> Said() {
        // Returns a copy taken under the lock, because the answering thread appends concurrently.
        std::lock_guard<std::mutex> guard(lock);
        return said;
    }

    SimShared shared;
    SimViewer* viewer = nullptr;
    int port = 0;
    std::thread answering;
    std::atomic<bool> done{false};
    std::mutex lock;
    std::vector<std::string> said;
};

TEST_F(WorldsimViewerToken, WritesWithoutTheTokenNeverReachTheWorld) {
    // "s3cre" is a prefix of the token and is still refused. Only the third write reaches the
    // command queue, so `said` holds just "token".
    EXPECT_EQ(Say("no token", {}), 403);
    EXPECT_EQ(Say("wrong token", {{SIM_TOKEN_HEADER, "s3cre"}}), 403);
    EXPECT_EQ(Say("token", {{SIM_TOKEN_HEADER, "s3cret"}}), 200);
    EXPECT_EQ(Said(), std::vector<std::string>{"token"});
}

// The page comes with the token in its address; it passes it on in a header,
// or in the address where EventSource can send no header.
TEST_F(WorldsimViewerToken, ReadsNeedTheTokenInTheHeaderOrTheAddress) {
    const httplib::Headers header{{SIM_TOKEN_HEADER, "s3cret"}};
    const struct {
        const char* path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"/", {}, 403},
        {"/?token=s3cret", {}, 200},
        {"/?token=s3cre", {}, 403},
        {"/?token=s3cret", {{SIM_TOKEN_HEADER, "wrong"}}, 403},
        {"/api/worlds", {}, 403},
        {"/api/worlds", header, 200},
        {"/api/worlds/demo/avatars?token=s3cret", {}, 200},
        {"/api/worlds/demo/chat", {}, 403},
        {"/api/events?world=demo", {}, 403},
        {"/api/events?world=demo&token=s3cret", {}, 200},
    };
    // One client is reused for every case.
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5, 0);
    for (const auto& c : cases) {
        // HEAD: an event stream's head alone, which the guard answers as it does a GET.
        auto answer = client.Head(c.path, c.headers);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path;
    }
}

}  // namespace
