/*
 * Tests the flock dialog's start against scripted universe and world peers: pressing login logs
 * every bird into the universe, then looks up and enters the world, then arms the flight timers.
 * Run drives a FlockDialog through a FakeFrame inside the callback and returns the exit status.
 * Afterwards the tests inspect the peers' message history, the frame's status lines and messages,
 * and the settings file written back at teardown. StartFailure wraps a start that must end the
 * program and hands back its one message. Each test writes its settings before Run, and loops
 * reset frame between runs.
 */
#include "flock_fixture.h"

#include <filesystem>
#include <fstream>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// Expected settings paths and messages join the working directory and the file name with the
// platform's separator.
constexpr const char* SEPARATOR = "\\";
#else
constexpr const char* SEPARATOR = "/";
#endif

class StartSequence : public FlockFixture {};

TEST_F(StartSequence, ThreeBirdsLogInThenEnterThenFly) {
    WriteSettings(RUNNING_SETTINGS);
    int status = Run([&](FakeFrame& fake, FlockDialog& dialog) {
        // Before a start, only the pump timer is armed, with an interval of 100.
        EXPECT_EQ(fake.timers, (std::map<int, int>{{TIMER_PUMP, 100}}));
        ASSERT_TRUE(fake.Press(dialog, ID_LOGIN));
        EXPECT_EQ(fake.statusLines, THREE_BIRDS_STARTING);
        EXPECT_TRUE(fake.messages.empty());
        EXPECT_TRUE(dialog.running);
        EXPECT_EQ(dialog.currentWorld, "sky");
        EXPECT_EQ(dialog.birds.Count(), 3u);
        // The center is checked in z, x, y order; the state change checked below carries the same
        // three numbers in another order.
        EXPECT_EQ((std::array{dialog.centerZ, dialog.centerX, dialog.centerY}), (std::array{1000, 2000, 500}));
        EXPECT_EQ(fake.timers, (std::map<int, int>{{TIMER_PUMP, 100}, {TIMER_HOP, 990}, {TIMER_RECENTER, 120000}}));
        ExpectEnabled(fake, {ID_AVATAR, ID_CENTER, ID_WORLD});
        // Waits for one state change per bird, so the history checks after Run see all three.
        ASSERT_TRUE(world.wait_count(MSG_STATE_CHANGE, 3));
    });
    // EXIT_CLOSED is the status of a window close, as opposed to the posted quit of a failed
    // start.
    EXPECT_EQ(status, EXIT_CLOSED);

    // Every login before the first lookup, under the bird's name and the owner.
    std::vector<std::string> names;
    // Latches at the first lookup, so any later login fails the check below.
    bool lookedUp = false;
    for (const PeerFrame& message : universe.history()) {
        lookedUp = lookedUp || message.type == MSG_WORLD_LOOKUP;
        if (message.type == MSG_LOGIN) {
            EXPECT_FALSE(lookedUp) << "a login after an entry";
            // The reader must take the fields in the login's order: build, name, the owner's
            // number, password.
            FieldReader reader(message);
            EXPECT_EQ(reader.dword(), LIBRARY_BUILD);
            names.push_back(reader.string());
            EXPECT_EQ(reader.dword(), 42);
            EXPECT_EQ(reader.string(), "pw");
        }
    }
    EXPECT_EQ(names, (Lines{"Bird1", "Bird2", "Bird3"}));
    for (int link = 0; link < 3; ++link) {
        SCOPED_TRACE(link);
        // Exactly one state change per world link, placing the bird at the center.
        std::vector<StateChange> changes = StateChanges(link);
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0].Place(), (std::array{2000, 500, 1000, 5}));
        // Closing destroyed every instance.
        EXPECT_TRUE(world.wait_closed(link));
        EXPECT_TRUE(universe.wait_closed(link));
    }
}

TEST_F(StartSequence, NoBirdsStillRuns) {
    // With no birds, the start still reports running and the flight timers run without opening a
    // link.
    WriteSettings("World=sky\nBirdCount=0\n");
    Run([&](FakeFrame& fake, FlockDialog& dialog) {
        fake.Press(dialog, ID_LOGIN);
        EXPECT_EQ(fake.statusLines, (Lines{"Connecting to universe...", "Skyflit now running."}));
        EXPECT_TRUE(dialog.running);
        dialog.OnTimer(TIMER_HOP);
        dialog.OnTimer(TIMER_RECENTER);
    });
    EXPECT_EQ(universe.link_count(), 0);
}

class StartFailure : public FlockFixture {
protected:
    // Runs a start that must end the program; returns the message shown.
    std::string FailedStart() {
        // The message is copied out because an ASSERT inside the callback returns only from the
        // callback.
        std::string message;
        int status = Run([&](FakeFrame& fake, FlockDialog& dialog) {
            fake.Press(dialog, ID_LOGIN);
            EXPECT_TRUE(fake.quitPosted);
            EXPECT_FALSE(dialog.running);
            ASSERT_EQ(fake.messages.size(), 1u);
            message = fake.messages[0].text;
            EXPECT_EQ(fake.messages[0].caption, "Skyflit");
            EXPECT_EQ(fake.messages[0].icon, MessageIcon::None);
            // A failed start's message is owned by the dialog; the unsafe-link refusal below shows
            // one that is not.
            EXPECT_TRUE(fake.messages[0].owned);
            EXPECT_EQ(fake.timers.count(TIMER_HOP), 0u);
        });
        // A failure posts a quit instead of closing the window, and Run reports that with its own
        // status.
        EXPECT_EQ(status, EXIT_QUIT_POSTED);
        return message;
    }
};

#ifndef _WIN32
// A settings file that is a symbolic link is followed, and stays a link,
// only when nobody else could have laid it; else it is neither read nor
// written: the program names it and ends with 2 before any login.
TEST_F(StartFailure, ASettingsLinkIsFollowedOnlyWhenSafe) {
    namespace fs = std::filesystem;
    const std::string target = directory + "/real/flock.ini";
    fs::create_directory("real");
    // With both directories 0700, only the owner could have laid the link, so the first run
    // follows it.
    ASSERT_EQ(chmod(directory.c_str(), 0700), 0);
    ASSERT_EQ(chmod("real", 0700), 0);
    std::ofstream(target) << "[universe]\nhost=127.0.0.1\nport=" << universe.port() << "\n[Main]\nWorld=sky\nBirdCount=1\n";
    ASSERT_EQ(symlink("real/flock.ini", "skyflit.ini"), 0);
    EXPECT_EQ(Run([](FakeFrame& fake, FlockDialog& dialog) {
                  fake.Press(dialog, ID_LOGIN);
                  EXPECT_TRUE(dialog.running);
              }),
              EXIT_CLOSED);
    EXPECT_TRUE(fs::is_symlink("skyflit.ini"));
    // The first run saved through the link and added Citizen=0, so the target was written and the
    // link stayed a link.
    EXPECT_NE(SettingsBytes().find("\nWorld=sky\nBirdCount=1\nCitizen=0\n"), std::string::npos);

    // Now others may change the target's directory, so the second run must refuse the link.
    ASSERT_EQ(chmod("real", 0777), 0);
    const std::string before = SettingsBytes();
    // A fresh frame, so the first run's records do not count.
    frame = FakeFrame();
    bool ran = false;
    // Status 2 is returned before the callback runs, so ran stays false.
    EXPECT_EQ(Run([&](FakeFrame&, FlockDialog&) { ran = true; }), 2);
    EXPECT_FALSE(ran);
    ASSERT_EQ(frame.messages.size(), 1u);
    EXPECT_EQ(frame.messages[0].text, "The settings file " + directory +
                                          "/skyflit.ini is a symbolic link that is not safe to follow: others may "
                                          "change the directory " + directory + "/real.");
    EXPECT_EQ(frame.messages[0].icon, MessageIcon::Error);
    EXPECT_FALSE(frame.messages[0].owned);
    EXPECT_EQ(SettingsBytes(), before);
    // The single login is the first run's; the refused run sent none.
    EXPECT_EQ(universe.count(MSG_LOGIN), 1);
}
#endif

TEST_F(StartFailure, NoUniverseListening) {
    // A port with nobody listening, so the first connect fails.
    int port = ClosedPort();
    WriteSettings(RUNNING_SETTINGS, port);
    EXPECT_EQ(FailedStart(), "Unable to create bot instance (unable to connect).\n"
                             "could not reach 127.0.0.1:" + std::to_string(port) + " (unable to connect)");
    EXPECT_EQ(frame.statusLines, (Lines{"Connecting to universe..."}));
}

TEST_F(StartFailure, RefusedLoginOfTheSecondBird) {
    universe.clear_rules();
    // The one-shot accept answers Bird1 and the refusal with reason 13 answers Bird2, whose
    // message reads invalid password.
    universe.on(MSG_LOGIN, ScriptedPeer::refuse_login(13));
    universe.on(MSG_LOGIN, ScriptedPeer::accept_login(0x101), 1);
    WriteSettings(RUNNING_SETTINGS);
    EXPECT_EQ(FailedStart(), "Unable to login Bird2 (invalid password).");
    EXPECT_EQ(frame.statusLines, (Lines{"Connecting to universe...", "Bird1 logged in."}));
    // A refused login stops the start before any world lookup, and Bird1's link is closed.
    EXPECT_EQ(universe.count(MSG_WORLD_LOOKUP), 0);
    EXPECT_TRUE(universe.wait_closed(0));
}

TEST_F(StartFailure, RefusedEntryAfterEveryLogin) {
    // A lookup result of 27 makes entry fail, and the message reads world not running. All three
    // logins finish first, and no world link is opened.
    lookupResult = 27;
    WriteSettings(RUNNING_SETTINGS);
    EXPECT_EQ(FailedStart(), "Bird1 is unable to enter the world (world not running).");
    EXPECT_EQ(frame.statusLines,
              (Lines{"Connecting to universe...", "Bird1 logged in.", "Bird2 logged in.", "Bird3 logged in."}));
    EXPECT_EQ(world.link_count(), 0);
}

// A start step canceled because the window is closing (wl_cancel from a
// stop request) ends the start without a message; the close then runs as
// any: instances destroyed, settings saved, status 0.
TEST_F(StartSequence, ACanceledStepEndsTheStartQuietly) {
    // Each step has a peer that swallows its message once, so the start hangs there until
    // wl_cancel arrives from the other thread.
    const struct {
        const char* step;
        ScriptedPeer& silent;  // the peer that never answers the step
        int awaited;           // what it receives before the cancel
    } steps[] = {
        {"login", universe, MSG_LOGIN},
        {"lookup", universe, MSG_WORLD_LOOKUP},
        {"world login", world, MSG_WORLD_LOGIN_V4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        frame = FakeFrame();
        step.silent.on(step.awaited, [](ScriptedPeer&, const PeerFrame&) {}, 1);
        // The padded citizen number is saved back as 42, proving the close saved settings after
        // the canceled start.
        WriteSettings("World=sky\nBirdCount=1\nCitizen= 0042\n");
        // The cancel is issued only after the silent peer has received the step's message, so it
        // lands during that step.
        std::thread closing([&] {
            EXPECT_TRUE(step.silent.wait_count(step.awaited, 1));
            wl_cancel();
        });
        int status = Run([&](FakeFrame& fake, FlockDialog& dialog) {
            fake.Press(dialog, ID_LOGIN);
            EXPECT_TRUE(fake.messages.empty());
            EXPECT_FALSE(fake.quitPosted);
            EXPECT_FALSE(dialog.running);
        });
        // Joined before the next iteration, because the thread captures step by reference.
        closing.join();
        EXPECT_EQ(status, EXIT_CLOSED);
        EXPECT_NE(SettingsBytes().find("\nCitizen=42\n"), std::string::npos);
        EXPECT_TRUE(universe.wait_closed());
    }
}

TEST_F(StartSequence, AnEmptyWorldWaitsForOneThenStartsAgain) {
    // Without a World key, the start is refused before any connection, and the login stays
    // available.
    WriteSettings("Citizen=42\nBirdCount=1\n");
    Run([&](FakeFrame& fake, FlockDialog& dialog) {
        fake.Press(dialog, ID_LOGIN);
        EXPECT_EQ(fake.MessageTexts(), Lines{"You must enter in a world name."});
        EXPECT_FALSE(fake.quitPosted);
        EXPECT_TRUE(fake.statusLines.empty());
        ExpectEnabled(fake, {ID_LOGIN, ID_WORLD});
        EXPECT_EQ(universe.link_count(), 0);

        fake.Type(dialog, ID_WORLD, "sky");
        // Apply stays disabled while the flock is not running.
        EXPECT_FALSE(fake.IsEnabled(ID_APPLY));
        fake.Press(dialog, ID_LOGIN);
        EXPECT_EQ(fake.statusLines.back(), "Skyflit now running.");
        ExpectEnabled(fake, {ID_AVATAR, ID_CENTER, ID_WORLD});
    });
}

TEST_F(StartSequence, AFailedExchangeGoesOnWithTheMembersAsTheyStand) {
    WriteSettings("Citizen=42\nBirdCount=1\n");
    Run([&](FakeFrame& fake, FlockDialog& dialog) {
        // The empty citizen field fails to parse, and the exchange stops there. The members keep
        // their values: worldName stays empty despite the field's sky, and the citizen number
        // stays 42.
        fake.texts[ID_CITIZEN] = "";
        fake.texts[ID_WORLD] = "sky";
        fake.Press(dialog, ID_LOGIN);
        EXPECT_EQ(fake.MessageTexts(), (Lines{"Please enter an integer.", "You must enter in a world name."}));
        EXPECT_EQ(dialog.worldName, "");
        EXPECT_EQ(dialog.citizenNumber, 42);
    });
}

// Before a start the flight timers do nothing (after a failed apply: see
// RunningFlock.AFailedEntryStopsTheFlockForGood).
TEST_F(StartSequence, FlightTimersIdleWhileNotRunning) {
    WriteSettings(RUNNING_SETTINGS);
    Run([&](FakeFrame&, FlockDialog& dialog) {
        // The hop, recenter and pump timers, plus the unknown id 7, open no link before a start.
        for (int timer : {TIMER_HOP, TIMER_RECENTER, TIMER_PUMP, 7}) {
            dialog.OnTimer(timer);
        }
        EXPECT_EQ(universe.link_count(), 0);
    });
}

TEST_F(StartSequence, TeardownWritesTheSixKeysInOrder) {
    // The file holds only the universe port, so every other value is a default.
    std::ofstream("skyflit.ini", std::ios::binary) << "[universe]\nport=" << universe.port() << "\n";
    Run([&](FakeFrame& fake, FlockDialog& dialog) {
        // The working directory, the platform's separator and the name.
        EXPECT_EQ(dialog.settingsPath, directory + SEPARATOR + "skyflit.ini");
        EXPECT_EQ(dialog.universeHost, "localhost");
        EXPECT_EQ(fake.texts[ID_CENTER], "0n 0e 0a");
        EXPECT_EQ(fake.texts[ID_BIRDS], "3");
        // Typed but never submitted: not saved.
        fake.Type(dialog, ID_PASSWORD, "typed");
    });
    // A [Main] section with the six keys in this order is appended, keeping the file's LF line
    // ends.
    EXPECT_EQ(SettingsBytes(), "[universe]\nport=" + std::to_string(universe.port()) +
                                   "\n[Main]\nCitizen=0\nAvatar=0\nPassword=\nCenterCoords=0n 0e 0a\n"
                                   "World=\nBirdCount=3\n");
}

TEST_F(StartSequence, SettingsComeBackInTheirConvertedForm) {
    // CRLF lines, a padded number, a non-numeric count, and a comment line.
    std::ofstream("skyflit.ini", std::ios::binary) << "[Main]\r\nCitizen= 0042\r\nBirdCount=lots\r\n"
                                    "Password=abcdefghijklmnopqrstuvwxy\r\n; note\r\n";
    Run([&](FakeFrame& fake, FlockDialog& dialog) {
        EXPECT_EQ(dialog.citizenNumber, 42);
        // The unparsable count BirdCount=lots becomes 0, and the missing port becomes 5670.
        EXPECT_EQ(dialog.birdCount, 0);
        EXPECT_EQ(dialog.universePort, 5670);
        // Whole: a password is never cut (see the next test).
        EXPECT_EQ(fake.texts[ID_PASSWORD], "abcdefghijklmnopqrstuvwxy");
    });
    // The existing keys are rewritten in place in their converted form. The missing keys go after
    // them but before the comment, and CRLF is kept.
    EXPECT_EQ(SettingsBytes(), "[Main]\r\nCitizen=42\r\nBirdCount=0\r\nPassword=abcdefghijklmnopqrstuvwxy\r\n"
                               "Avatar=0\r\nCenterCoords=0n 0e 0a\r\nWorld=\r\n; note\r\n");
}

// A password in the file may be longer than the field takes: up to 19
// characters it logs in after the field's warning, as always; a longer one
// is neither cut nor sent, and stays whole in the file.
TEST_F(StartSequence, APasswordTooLongToLogInWithIsRefusedAndKeptWhole) {
    // The field takes 16 characters. A 19-character password still logs in, while 20 and 300 are
    // refused with a second message.
    const std::string fieldWarning = "Please enter no more than 16 characters.";
    for (std::size_t length : {19u, 20u, 300u}) {
        SCOPED_TRACE(length);
        frame = FakeFrame();
        const std::string password(length, 'p');
        WriteSettings("World=sky\nBirdCount=1\nPassword=" + password + "\n");
        // The universe history accumulates across iterations, so logins are compared with the
        // count before this run.
        const int loginsBefore = universe.count(MSG_LOGIN);
        Run([&](FakeFrame& fake, FlockDialog& dialog) {
            fake.Press(dialog, ID_LOGIN);
            if (length == 19) {
                EXPECT_EQ(fake.MessageTexts(), Lines{fieldWarning});
                EXPECT_TRUE(dialog.running);
                return;
            }
            EXPECT_EQ(fake.MessageTexts(),
                      (Lines{fieldWarning, "The privilege password in " + directory + SEPARATOR +
                                               "skyflit.ini is longer than 19 characters, which Skyflit cannot "
                                               "log in with; the file keeps it as it is."}));
            EXPECT_FALSE(fake.quitPosted);
            ExpectEnabled(fake, {ID_LOGIN, ID_PASSWORD});
        });
        if (length == 19) {
            std::string sent;
            // Skips build, name and owner to take the password of the last login.
            for (const PeerFrame& message : universe.history()) {
                if (message.type == MSG_LOGIN) {
                    FieldReader reader(message);
                    reader.dword();
                    reader.string();
                    reader.dword();
                    sent = reader.string();
                }
            }
            EXPECT_EQ(sent, password);
        } else {
            EXPECT_EQ(universe.count(MSG_LOGIN), loginsBefore);
        }
        // Whether it was sent or refused, the file keeps the whole password.
        EXPECT_NE(SettingsBytes().find("\nPassword=" + password + "\n"), std::string::npos);
    }
}

}  // namespace
