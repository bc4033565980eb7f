// `skyflit --headless` as a service runs it: a test socket plays systemd's
// notify socket, SIGHUP reloads the settings file against worldsim, and the
// lines carry the journal's priorities when JOURNAL_STREAM names their stream.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "tests/worldsim/sim_fixture.h"

namespace {

namespace fs = std::filesystem;

// One datagram socket under an abstract name, as systemd's notify socket.
class NotifySocket {
public:
    NotifySocket() {
        name = "@skyflit-test-" + std::to_string(getpid()) + "-" + std::to_string(++made);
        socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data() + 1, name.size() - 1);
        bound = bind(socket, reinterpret_cast<sockaddr*>(&address),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
    }
    ~NotifySocket() { close(socket); }

    // The next notice, or "" when none comes within timeout_ms.
    std::string Next(int timeout_ms = 20000) {
        pollfd ready{socket, POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) != 1) return "";
        char text[4096];
        const ssize_t size = recv(socket, text, sizeof text, 0);
        return size > 0 ? std::string(text, static_cast<size_t>(size)) : "";
    }
    // Notices up to and including the first that starts with `start`; the
    // last is empty when it never came.
    std::vector<std::string> Until(const std::string& start) {
        std::vector<std::string> seen;
        for (int i = 0; i < 1000; ++i) {
            seen.push_back(Next());
            if (seen.back().empty() || seen.back().rfind(start, 0) == 0) break;
        }
        return seen;
    }

    std::string name;
    int socket = -1;
    bool bound = false;

private:
    static inline int made = 0;
};

class ServiceRun : public SkyflitFixture {
protected:
    void SetUp() override {
        StartSim({"--citizen", "42:secret", "--world", "demo", "--world", "other"});
        MakeDirectory();
    }

    // `extra`: further [Main] lines.
    void WriteSettings(const std::string& world = "demo", const std::string& center = "0n 0e 5a", int birds = 3,
                       const std::string& extra = "") {
        std::ofstream(directory / "skyflit.ini")
            << "[Main]\nCitizen=42\nPassword=secret\nWorld=" << world << "\nAvatar=3\nCenterCoords=" << center
            << "\nBirdCount=" << birds << "\n"
            << extra << "[universe]\nhost=127.0.0.1\nport=" << sim.universe_port << "\n";
    }

    // Starts the program with stdout and stderr on one log file, as the
    // journal takes both; `journal` names that file in JOURNAL_STREAM.
    // `output`: a descriptor to take the place of the log file.
    void Start(const std::map<std::string, std::string>& environment, bool journal, int output = -1) {
        const fs::path log = directory / "skyflit.log";
        std::ofstream{log};
        if (journal) {
            struct stat status {};
            ASSERT_EQ(stat(log.c_str(), &status), 0);
            journalStream = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
        }
        skyflit = fork();
        ASSERT_GE(skyflit, 0);
        if (skyflit == 0) {
            if (chdir(directory.c_str()) != 0 || freopen("skyflit.log", "a", stdout) == nullptr) _exit(127);
            if (output >= 0) dup2(output, fileno(stdout));
            dup2(fileno(stdout), fileno(stderr));
            for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
            if (journal) setenv("JOURNAL_STREAM", journalStream.c_str(), 1);
            execl(SKYFLIT_BINARY, SKYFLIT_BINARY, "--headless", static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    std::string Log() { return Read("skyflit.log"); }
    bool Logged(const std::string& line) {
        return eventually([&] { return Log().find(line + "\n") != std::string::npos; }, 30000);
    }
    bool AllAtAltitude(const std::string& world, int y) {
        const nlohmann::json avatars = Avatars(world);
        int at = 0;
        for (const auto& a : avatars) at += !a["visitor"].get<bool>() && a["y"] == y;
        return at == 3;
    }
    // Ends the program with SIGTERM, unless one is on its way; its exit
    // status, or -1.
    int Stop(bool sent = false) {
        if (!sent) kill(skyflit, SIGTERM);
        int status = -1;
        eventually([&] { return waitpid(skyflit, &status, WNOHANG) == skyflit; }, 20000);
        skyflit = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string Settings() { return Read("skyflit.ini"); }

    std::string journalStream;
};

bool StartsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

std::string Joined(const std::vector<std::string>& notices) {
    std::string text;
    for (const std::string& notice : notices) text += "[" + notice + "] ";
    return text;
}

TEST_F(ServiceRun, TellsSystemdReadyAliveReloadingAndStopping) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    WriteSettings();
    // A stream that is not the log: no priorities.
    Start({{"NOTIFY_SOCKET", manager.name}, {"WATCHDOG_USEC", "200000"}, {"JOURNAL_STREAM", "1:1"}}, false);

    std::vector<std::string> start = manager.Until("READY=1");
    ASSERT_EQ(start.back(), "READY=1\nSTATUS=3 of 3 birds in the world.") << Joined(start);
    EXPECT_EQ(start.front(), "STATUS=Connecting to universe...") << Joined(start);
    EXPECT_NE(std::find(start.begin(), start.end(), "STATUS=Bird3 entered the world."), start.end()) << Joined(start);
    std::vector<std::string> alive = manager.Until("WATCHDOG=1");
    EXPECT_EQ(alive.back(), "WATCHDOG=1") << Joined(alive);

    WriteSettings("other");
    kill(skyflit, SIGHUP);
    std::vector<std::string> reload = manager.Until("RELOADING=1");
    ASSERT_TRUE(StartsWith(reload.back(), "RELOADING=1\nMONOTONIC_USEC=")) << Joined(reload);
    EXPECT_GT(std::stoull(reload.back().substr(reload.back().find('=', 12) + 1)), 0u);
    std::vector<std::string> after = manager.Until("READY=1");
    EXPECT_EQ(after.back(), "READY=1\nSTATUS=3 of 3 birds in the world.") << Joined(after);
    EXPECT_NE(std::find(after.begin(), after.end(), "STATUS=3 of 3 birds in the world. Changes successful."),
              after.end())
        << Joined(after);
    EXPECT_TRUE(eventually([&] { return BirdsIn("other") == 3; }));

    kill(skyflit, SIGTERM);
    std::vector<std::string> stop = manager.Until("STOPPING=1");
    EXPECT_EQ(stop.back(), "STOPPING=1") << Joined(stop);
    EXPECT_EQ(Stop(true), 0);
    EXPECT_TRUE(StartsWith(Log(), "Connecting to universe...\n")) << Log();
}

// Each edit of the file, then SIGHUP: what the flock does and what the log
// says, with the journal's priorities since JOURNAL_STREAM names the log.
TEST_F(ServiceRun, SighupAppliesTheEditedFileWithoutLoggingOut) {
    WriteSettings();
    Start({}, true);
    ASSERT_TRUE(Logged("<5>Skyflit now running.")) << Log();
    EXPECT_TRUE(StartsWith(Log(), "<6>Connecting to universe...\n<6>Bird1 logged in.\n")) << Log();
    ASSERT_TRUE(eventually([&] { return BirdsIn("demo") == 3; }));
    const std::string path = (directory / "skyflit.ini").string();

    WriteSettings("other");
    kill(skyflit, SIGHUP);
    ASSERT_TRUE(Logged("<5>Changes successful.")) << Log();
    EXPECT_TRUE(eventually([&] { return BirdsIn("other") == 3 && BirdsIn("demo") == 0; }));
    const std::string log = Log();
    EXPECT_EQ(log.find("Bird1 logged in."), log.rfind("Bird1 logged in.")) << "no bird logs in again: " << log;

    WriteSettings("other", "0n 0e 7a");
    kill(skyflit, SIGHUP);
    EXPECT_TRUE(eventually([&] { return AllAtAltitude("other", 7000); })) << Avatars("other").dump();

    WriteSettings("other", "0n 0e 7a", 3, "Flight=swarm\n");
    kill(skyflit, SIGHUP);
    ASSERT_TRUE(Logged("<3>Skyflit: Flight in " + path + " is 'swarm'; it must be hop or flock. The flock flies on "
                       "as it was."))
        << Log();
    EXPECT_EQ(BirdsIn("other"), 3);

    WriteSettings("other", "0n 0e 7a", 5);
    kill(skyflit, SIGHUP);
    ASSERT_TRUE(Logged("<4>BirdCount in " + path + " change only at a restart.")) << Log();
    EXPECT_EQ(BirdsIn("other"), 3);

    EXPECT_EQ(Stop(), 0);
    const std::string settings = Settings();
    for (const char* line : {"World=other\n", "CenterCoords=0n 0e 7a\n", "BirdCount=5\n", "Citizen=42\n"})
        EXPECT_NE(settings.find(line), std::string::npos) << line << " in " << settings;
}

// A file that cannot be read at all, then a world that cannot be entered:
// the flock flies on, and a later good file brings every bird in again.
TEST_F(ServiceRun, AFileThatCannotBeAppliedLeavesTheFlockAsItFlies) {
    WriteSettings();
    Start({}, false);
    ASSERT_TRUE(Logged("Skyflit now running.")) << Log();
    ASSERT_TRUE(eventually([&] { return BirdsIn("demo") == 3; }));
    const fs::path path = directory / "skyflit.ini";

    fs::remove(path);
    fs::create_directory(path);
    kill(skyflit, SIGHUP);
    ASSERT_TRUE(Logged("Skyflit: Could not read " + path.string() + ": Is a directory. The flock flies on as it was."))
        << Log();
    fs::remove(path);
    kill(skyflit, SIGHUP);
    ASSERT_TRUE(Logged("Skyflit: Could not read " + path.string() +
                       ": there is no such file. The flock flies on as it was."))
        << Log();
    EXPECT_EQ(BirdsIn("demo"), 3);

    WriteSettings("nowhere");
    kill(skyflit, SIGHUP);
    ASSERT_TRUE(Logged("Changes failed.")) << Log();
    WriteSettings("other");
    kill(skyflit, SIGHUP);
    EXPECT_TRUE(eventually([&] { return BirdsIn("other") == 3; }, 30000)) << Log();
    EXPECT_EQ(Stop(), 0);
}

// A SIGHUP that comes while a slow reload runs is taken once it is over.
TEST_F(ServiceRun, ASecondSighupDuringAReloadIsTakenAfterIt) {
    NotifySocket manager;
    ASSERT_TRUE(manager.bound);
    WriteSettings();
    Start({{"NOTIFY_SOCKET", manager.name}}, false);
    ASSERT_EQ(manager.Until("READY=1").back(), "READY=1\nSTATUS=3 of 3 birds in the world.");
    ASSERT_EQ(Put("/api/worlds/other/faults", R"({"login-delay": 500})"), 200);

    WriteSettings("other");
    kill(skyflit, SIGHUP);
    ASSERT_TRUE(StartsWith(manager.Until("RELOADING=1").back(), "RELOADING=1"));
    WriteSettings("other", "0n 0e 9a");
    kill(skyflit, SIGHUP);
    EXPECT_TRUE(StartsWith(manager.Until("READY=1").back(), "READY=1"));
    EXPECT_TRUE(StartsWith(manager.Until("RELOADING=1").back(), "RELOADING=1")) << "the second is not lost";
    EXPECT_TRUE(StartsWith(manager.Until("READY=1").back(), "READY=1"));
    EXPECT_TRUE(eventually([&] { return AllAtAltitude("other", 9000); })) << Avatars("other").dump();
    EXPECT_EQ(Stop(), 0);
}

// Output that nobody reads any more, as after the terminal went away: the
// flock flies on, reloads and stops as ever.
TEST_F(ServiceRun, OutputThatNobodyReadsEndsNothing) {
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    WriteSettings();
    Start({}, false, pipe_ends[1]);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    ASSERT_TRUE(eventually([&] { return BirdsIn("demo") == 3; }, 30000));
    WriteSettings("other");
    kill(skyflit, SIGHUP);
    EXPECT_TRUE(eventually([&] { return BirdsIn("other") == 3; }, 30000));
    EXPECT_EQ(Stop(), 0);
    EXPECT_NE(Settings().find("World=other\n"), std::string::npos);
}

}  // namespace
