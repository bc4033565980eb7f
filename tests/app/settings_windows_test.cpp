// The settings file on Windows: what the file's attributes do to a rewrite.
#include "settings_fixture.h"

#include "app/flock_dialog.h"
#include "app/platform.h"
#include "app/win32/wide_text.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

namespace {

constexpr const char* SYSTEM_ACCOUNT = "S-1-5-18";

DWORD Attributes(const std::string& path) {
    return GetFileAttributesA(path.c_str());
}

std::string SidText(PSID sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) {
        return "?";
    }
    std::string copy = text;
    LocalFree(text);
    return copy;
}

// The user the test runs as (null SID when unknown).
struct TestUser {
    alignas(TOKEN_USER) unsigned char buffer[256] = {};
    TestUser() {
        HANDLE token = nullptr;
        DWORD size = 0;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
            CloseHandle(token);
        }
    }
    PSID Sid() { return reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid; }
};

// Who the file's access list lets in, and how far: "SID mask" per grant.
std::vector<std::string> Grants(const std::string& path) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<std::string> grants;
    if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &list,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
        return {"unreadable"};
    }
    for (DWORD i = 0; list && i < list->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(list, i, &entry) && static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            grants.push_back(SidText(&allowed->SidStart) + " " + std::to_string(allowed->Mask));
        }
    }
    LocalFree(descriptor);
    std::sort(grants.begin(), grants.end());
    return grants;
}

// Those the grants name besides the system (which wine gives every file).
std::vector<std::string> Grantees(const std::string& path) {
    std::vector<std::string> names;
    for (const std::string& grant : Grants(path)) {
        std::string sid = grant.substr(0, grant.find(' '));
        if (sid != SYSTEM_ACCOUNT) {
            names.push_back(sid);
        }
    }
    return names;
}

// Lets the user alone in, with nothing handed down from the folder.
void MakeOwnerOnly(const std::string& path) {
    TestUser user;
    alignas(ACL) unsigned char buffer[256] = {};
    auto* list = reinterpret_cast<PACL>(buffer);
    ASSERT_TRUE(InitializeAcl(list, sizeof buffer, ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, user.Sid()));
    SECURITY_DESCRIPTOR descriptor{};
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE));
    ASSERT_TRUE(SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED));
    ASSERT_TRUE(SetFileSecurityW(Widen(path).c_str(), DACL_SECURITY_INFORMATION, &descriptor));
}

// The file holds the password: a new one lets its owner alone in, not
// whoever the folder lets in, and the list an existing file has, owner-only
// or the folder's, is the list it keeps across saves.
TEST_F(SettingsFile, TheAccessListIsTheOwnersAndSurvivesSaves) {
    const std::vector<std::string> owner = {SidText(TestUser().Sid())};
    ASSERT_TRUE(WriteSetting(path, "Main", "World", "a"));
    EXPECT_EQ(Grantees(path), owner);

    MakeOwnerOnly(path);
    const std::vector<std::string> ownerOnly = Grants(path);
    ASSERT_EQ(Grantees(path), owner);
    for (const char* world : {"b", "c"}) {
        ASSERT_TRUE(WriteSetting(path, "Main", "World", world));
        EXPECT_EQ(Grants(path), ownerOnly) << world;
    }

    std::filesystem::remove(path);
    Put("[Main]\r\nWorld=a\r\n");
    const std::vector<std::string> folders = Grants(path);
    ASSERT_TRUE(WriteSetting(path, "Main", "World", "b"));
    EXPECT_EQ(Grants(path), folders);
    EXPECT_EQ(Bytes(), "[Main]\r\nWorld=b\r\n");
    EXPECT_EQ(EntriesInDirectory(), 1u);
}

// A working directory whose name the ANSI code page cannot spell: the
// settings path is read, written and cleaned up in it all the same.
TEST_F(SettingsFile, APathOutsideTheAnsiCodePageWorks) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(directory) / L"skyflit-\u03c3\u03bc\u03ae\u03bd\u03bf\u03c2-\u9ce5";
    ASSERT_TRUE(fs::create_directory(folder));
    wchar_t previous[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
    const std::string here = SettingsPathHere();
    SetCurrentDirectoryW(previous);
    EXPECT_EQ(here, Narrow((folder / L"skyflit.ini").wstring()));
    ASSERT_TRUE(WriteSetting(here, "Main", "World", "sky"));
    EXPECT_EQ(ReadSetting(here, "Main", "World", "", 10), "sky");
    std::ifstream in(folder / L"skyflit.ini", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[Main]\r\nWorld=sky\r\n");
    std::ofstream(folder / L"skyflit.ini.saving-a1B2c3") << "[Main]\r\n";
    RemoveLeftoverTemporaries(here);
    EXPECT_FALSE(fs::exists(folder / L"skyflit.ini.saving-a1B2c3"));
}

// A read-only settings file is left alone, as the platform's own profile
// writer leaves it: the write fails and nothing is left beside it.
TEST_F(SettingsFile, AReadOnlyFileIsNotReplaced) {
    Put("[Main]\r\nWorld=a\r\n");
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(WriteSetting(path, "Main", "World", "b"));
    EXPECT_EQ(Bytes(), "[Main]\r\nWorld=a\r\n");
    EXPECT_EQ(EntriesInDirectory(), 1u);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(WriteSetting(path, "Main", "World", "b"));
    EXPECT_EQ(Bytes(), "[Main]\r\nWorld=b\r\n");
}

// A settings file that the user hid stays hidden after a rewrite; a new one
// is an ordinary file.
TEST_F(SettingsFile, AHiddenFileStaysHidden) {
    ASSERT_TRUE(WriteSetting(path, "Main", "World", "a"));
    EXPECT_EQ(Attributes(path) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY), 0u);
    ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(WriteSetting(path, "Main", "World", "b"));
    EXPECT_EQ(Bytes(), "[Main]\r\nWorld=b\r\n");
    EXPECT_NE(Attributes(path) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(EntriesInDirectory(), 1u);
}

// Paths are Windows paths: backslashes, and the doubled separator that a
// drive root's directory text gives.
TEST_F(SettingsFile, WindowsPathsWork) {
    std::string backslashed = path;
    for (char& c : backslashed) {
        if (c == '/') {
            c = '\\';
        }
    }
    const std::string doubled = backslashed.substr(0, backslashed.rfind('\\')) + "\\\\skyflit.ini";
    ASSERT_TRUE(WriteSetting(doubled, "Main", "World", "sky"));
    EXPECT_EQ(ReadSetting(backslashed, "Main", "World", "", 10), "sky");
    EXPECT_EQ(Bytes(), "[Main]\r\nWorld=sky\r\n");
}

}  // namespace
