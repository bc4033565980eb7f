// The settings file on POSIX: whose it stays, which symbolic links are
// followed, and what the start-up clean-up may remove.
#include "settings_fixture.h"

#include "app/platform.h"

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Someone else on the machine.
constexpr uid_t OTHER_USER = 4321;
constexpr gid_t OTHER_GROUP = 4322;

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

TEST_F(SettingsFile, RootSavingSomeonesFileLeavesItTheirs) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a file to another user";
    }
    Put("[Main]\nWorld=a\n");
    ASSERT_EQ(chown(path.c_str(), OTHER_USER, OTHER_GROUP), 0);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(WriteSetting(path, "Main", "World", "b"));
    EXPECT_EQ(Bytes(), "[Main]\nWorld=b\n");
    const struct stat info = StatOf(path);
    EXPECT_EQ(info.st_uid, OTHER_USER);
    EXPECT_EQ(info.st_gid, OTHER_GROUP);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(EntriesInDirectory(), 1u);
}

// skyflit.ini in links/ as a symbolic link to real.ini in targets/, both
// directories the user's alone.
class SettingsLink : public SettingsFile {
protected:
    void SetUp() override {
        SettingsFile::SetUp();
        links = directory + "/links";
        targets = directory + "/targets";
        link = links + "/skyflit.ini";
        target = targets + "/real.ini";
        Lay();
    }
    // The two directories afresh.
    void Lay() {
        fs::remove_all(links);
        fs::remove_all(targets);
        for (const std::string& folder : {directory, links, targets}) {
            fs::create_directories(folder);
            ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
        }
        std::ofstream(target, std::ios::binary) << BEFORE;
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        ASSERT_EQ(symlink("../targets/real.ini", link.c_str()), 0);
    }
    static std::string BytesOf(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static std::size_t Entries(const std::string& folder) {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    static constexpr const char* BEFORE = "[Main]\nWorld=a\n";

    std::string links;
    std::string targets;
    std::string link;
    std::string target;
};

TEST_F(SettingsLink, ASafeLinkIsFollowedAndKept) {
    EXPECT_EQ(SettingsFileRefusal(link), "");
    EXPECT_EQ(ReadSetting(link, "Main", "World", "", 10), "a");
    ASSERT_TRUE(WriteSetting(link, "Main", "World", "b"));
    EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
    EXPECT_EQ(fs::read_symlink(link), "../targets/real.ini");
    EXPECT_EQ(BytesOf(target), "[Main]\nWorld=b\n");
    EXPECT_EQ(StatOf(target).st_mode & 07777, 0600u);
    EXPECT_EQ(Entries(links), 1u);
    EXPECT_EQ(Entries(targets), 1u);
    // A link to a link is followed the same way.
    ASSERT_EQ(symlink("skyflit.ini", (links + "/second.ini").c_str()), 0);
    ASSERT_TRUE(WriteSetting(links + "/second.ini", "Main", "World", "c"));
    EXPECT_EQ(BytesOf(target), "[Main]\nWorld=c\n");
    EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
}

// A link that someone else could have laid, or that leads nowhere, is
// refused with words that name it; nothing is written anywhere.
TEST_F(SettingsLink, AnUnsafeLinkIsRefusedAndNothingWritten) {
    const struct {
        const char* name;
        std::function<void()> spoil;
        std::string reason;  // after the link's name
        bool needsRoot;
    } cases[] = {
        {"the link's directory group-writable", [this] { chmod(links.c_str(), 0770); },
         "others may change the directory " + links, false},
        {"the link's directory others-writable", [this] { chmod(links.c_str(), 01777); },
         "others may change the directory " + links, false},
        {"the target's directory others-writable", [this] { chmod(targets.c_str(), 0757); },
         "others may change the directory " + links + "/../targets", false},
        {"a dangling link", [this] { fs::remove(target); },
         "its target " + links + "/../targets/real.ini does not exist", false},
        {"a link to itself", [this] {
             fs::remove(link);
             symlink("skyflit.ini", link.c_str());
         },
         "it leads through more than 8 links", false},
        {"a link to a directory", [this] {
             fs::remove(target);
             fs::create_directory(target);
         },
         "its target " + links + "/../targets/real.ini is not a file of yours", false},
        {"someone else's link", [this] { lchown(link.c_str(), OTHER_USER, OTHER_GROUP); },
         "the link " + link + " is not yours", true},
        {"someone else's target", [this] { chown(target.c_str(), OTHER_USER, OTHER_GROUP); },
         "its target " + links + "/../targets/real.ini is not a file of yours", true},
        {"someone else's directory", [this] { chown(targets.c_str(), OTHER_USER, OTHER_GROUP); },
         "others may change the directory " + links + "/../targets", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0) {
            continue;
        }
        Lay();
        c.spoil();
        const std::size_t targetEntries = Entries(targets);
        EXPECT_EQ(SettingsFileRefusal(link), "The settings file " + link +
                                                 " is a symbolic link that is not safe to follow: " + c.reason + ".");
        EXPECT_FALSE(WriteSetting(link, "Main", "World", "b"));
        EXPECT_EQ(Entries(links), 1u);
        EXPECT_EQ(Entries(targets), targetEntries);
        EXPECT_TRUE(S_ISLNK(StatOf(link).st_mode));
        if (fs::is_regular_file(target)) {
            EXPECT_EQ(BytesOf(target), BEFORE);
        }
    }
}

// The clean-up removes leftovers of a replace only where a replace writes:
// beside the file a safe link leads to, never beside the target of one that
// is refused, and never a file that is not the user's own.
TEST_F(SettingsLink, TheCleanUpRemovesOnlyItsOwnLeftovers) {
    const std::string beside = targets + "/real.ini.saving-a1B2c3";
    const std::string besideLink = links + "/skyflit.ini.saving-a1B2c3";
    const auto leave = [&] {
        for (const std::string& file : {beside, besideLink}) {
            std::ofstream(file) << "[Main]\n";
        }
    };
    leave();
    ASSERT_EQ(chmod(links.c_str(), 0770), 0);
    RemoveLeftoverTemporaries(link);
    EXPECT_TRUE(fs::exists(beside));
    EXPECT_TRUE(fs::exists(besideLink));

    ASSERT_EQ(chmod(links.c_str(), 0700), 0);
    RemoveLeftoverTemporaries(link);
    EXPECT_FALSE(fs::exists(beside));
    // Not where a replace through the link writes.
    EXPECT_TRUE(fs::exists(besideLink));

    // A leftover that is a link, or another user's file, is not the
    // program's own.
    const std::string linked = targets + "/real.ini.saving-d4E5f6";
    ASSERT_EQ(symlink("real.ini", linked.c_str()), 0);
    std::string others;
    if (geteuid() == 0) {
        others = targets + "/real.ini.saving-g7H8i9";
        std::ofstream(others) << "[Main]\n";
        ASSERT_EQ(chown(others.c_str(), OTHER_USER, OTHER_GROUP), 0);
    }
    RemoveLeftoverTemporaries(target);
    EXPECT_TRUE(S_ISLNK(StatOf(linked).st_mode));
    EXPECT_EQ(BytesOf(target), BEFORE);
    if (!others.empty()) {
        EXPECT_TRUE(fs::exists(others));
        // Unless root gave it to the settings file's owner, as a replace by
        // root does.
        ASSERT_EQ(chown(target.c_str(), OTHER_USER, OTHER_GROUP), 0);
        RemoveLeftoverTemporaries(target);
        EXPECT_FALSE(fs::exists(others));
    }
}

}  // namespace
