// The settings file on disk on Windows: read, and replaced in one move by a
// temporary that is private from its creation. Files are Win32 handles, so
// no byte is ever translated.
#include "app/platform.h"
#include "app/win32/wide_text.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// What an existing settings file keeps across a rewrite. Read-only is not
// among them: a read-only file is not replaced at all.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN;
// Tries at a free temporary name before giving up.
constexpr int TEMPORARY_NAME_TRIES = 100;

// Owns one file handle.
class Handle {
public:
    explicit Handle(HANDLE handle) : handle(handle) {}
    ~Handle() { Close(); }
    Handle(Handle&& other) noexcept : handle(other.handle) { other.handle = INVALID_HANDLE_VALUE; }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;
    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle; }
    bool Close() {
        bool closed = !Valid() || CloseHandle(handle) != 0;
        handle = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle;
};

// The access list a temporary is created with, so that the move keeps it:
// the replaced file's own, or, for a new file or one whose list cannot be
// read, one that grants the user alone and takes nothing from the folder.
// (The folder's inherited list, which a plain creation takes, may let
// anyone read the password.)
class TemporarySecurity {
public:
    // 0, or the error when no list could be made.
    DWORD Prepare(const std::wstring& target, bool exists) {
        if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
            return GetLastError();
        }
        attributes = {sizeof attributes, &descriptor, FALSE};
        return exists && CopyFrom(target) ? 0 : UserOnly();
    }
    SECURITY_ATTRIBUTES* Attributes() { return &attributes; }

private:
    bool CopyFrom(const std::wstring& target) {
        PACL found = nullptr;
        PSECURITY_DESCRIPTOR foundDescriptor = nullptr;
        if (GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  &found, nullptr, &foundDescriptor) != ERROR_SUCCESS) {
            return false;
        }
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        bool copied = GetSecurityDescriptorControl(foundDescriptor, &control, &revision) != 0;
        const bool shielded = (control & SE_DACL_PROTECTED) != 0;
        PACL copy = nullptr;
        // A null list (everyone may do anything) stays null.
        if (copied && found) {
            list.assign(found->AclSize, 0);
            copy = reinterpret_cast<PACL>(list.data());
            copied = InitializeAcl(copy, found->AclSize, found->AclRevision) != 0;
            for (DWORD i = 0; copied && i < found->AceCount; ++i) {
                void* entry = nullptr;
                copied = GetAce(found, i, &entry) != 0;
                const auto* header = static_cast<const ACE_HEADER*>(entry);
                // The folder hands its entries down to the temporary again.
                if (copied && (shielded || (header->AceFlags & INHERITED_ACE) == 0)) {
                    copied = AddAce(copy, found->AclRevision, MAXDWORD, entry, header->AceSize) != 0;
                }
            }
        }
        LocalFree(foundDescriptor);
        return copied && Shielded(copy, shielded);
    }

    DWORD UserOnly() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            return GetLastError();
        }
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        user.assign(std::max<DWORD>(size, sizeof(TOKEN_USER)), 0);
        const bool known = GetTokenInformation(token, TokenUser, user.data(), size, &size) != 0;
        const DWORD error = GetLastError();
        CloseHandle(token);
        if (!known) {
            return error;
        }
        PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
        const DWORD listSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
        list.assign(listSize, 0);
        PACL only = reinterpret_cast<PACL>(list.data());
        if (!InitializeAcl(only, listSize, ACL_REVISION) ||
            !AddAccessAllowedAce(only, ACL_REVISION, FILE_ALL_ACCESS, sid) || !Shielded(only, true)) {
            return GetLastError();
        }
        return 0;
    }

    // The list into the descriptor; shielded: nothing inherited is added.
    bool Shielded(PACL acl, bool shielded) {
        return SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) &&
               SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, shielded ? SE_DACL_PROTECTED : 0);
    }

    std::vector<unsigned char> list;  // the ACL
    std::vector<unsigned char> user;  // the TOKEN_USER that the ACL names
    SECURITY_DESCRIPTOR descriptor{};
    SECURITY_ATTRIBUTES attributes{};
};

// 0, or the error of the write that failed.
DWORD WriteAll(HANDLE file, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD put = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &put, nullptr)) {
            return GetLastError();
        }
        if (put == 0) {
            return ERROR_WRITE_FAULT;
        }
        done += put;
    }
    return 0;
}

// A new file beside target with a temporary name nobody else uses, open for
// writing; error receives the reason when there is none.
Handle CreateTemporary(const std::wstring& target, DWORD attributes, SECURITY_ATTRIBUTES* security,
                       std::wstring& name, DWORD& error) {
    static_assert(TEMPORARY_UNIQUE == 6, "six hexadecimal digits");
    static unsigned counter = 0;
    const std::wstring mark(TEMPORARY_MARK.begin(), TEMPORARY_MARK.end());
    error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; ++attempt) {
        const unsigned unique =
            (GetCurrentProcessId() * 2654435761u) ^ (GetTickCount() * 40503u) ^ (++counter * 2246822519u);
        wchar_t suffix[16];
        std::swprintf(suffix, sizeof suffix / sizeof suffix[0], L"%06x", unique & 0xFFFFFFu);
        name = target + mark + suffix;
        Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW, attributes, nullptr));
        if (file.Valid()) {
            return file;
        }
        error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    name.clear();
    return Handle(INVALID_HANDLE_VALUE);
}

}  // namespace

std::string SettingsFileRefusal(const std::string&) {
    return {};
}

int ReadFileContent(const std::string& path, FileContent& content) {
    content = FileContent{};
    // Others may go on reading, writing or replacing it meanwhile (an
    // editor, say).
    Handle file(CreateFileW(Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : static_cast<int>(error);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) {
        return static_cast<int>(GetLastError());
    }
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return ERROR_INVALID_DATA;
    }
    content.exists = true;
    content.attributes = info.dwFileAttributes;
    char buffer[65536];
    DWORD got = 0;
    do {
        if (!ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = GetLastError();
            content = FileContent{};
            return static_cast<int>(error);
        }
        content.bytes.append(buffer, got);
    } while (got != 0);
    return 0;
}

int ReplaceFileContent(const std::string& path, const std::string& bytes, const FileContent& previous) {
    const std::wstring target = Widen(path);
    if (target.empty()) {
        return ERROR_INVALID_NAME;
    }
    // Windows refuses to move a file over a read-only one; said here, so
    // that every implementation of the call (wine's too) keeps it.
    if (previous.exists && (previous.attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    DWORD attributes = previous.exists ? (previous.attributes & KEPT_ATTRIBUTES) : 0;
    if (attributes == 0) {
        attributes = FILE_ATTRIBUTE_NORMAL;
    }
    TemporarySecurity security;
    DWORD error = security.Prepare(target, previous.exists);
    if (error != 0) {
        return static_cast<int>(error);
    }
    std::wstring temporary;
    Handle file = CreateTemporary(target, attributes, security.Attributes(), temporary, error);
    if (!file.Valid()) {
        return static_cast<int>(error);
    }
    error = WriteAll(file.Get(), bytes);
    if (error == 0 && !FlushFileBuffers(file.Get())) {
        error = GetLastError();
    }
    if (!file.Close() && error == 0) {
        error = GetLastError();
    }
    // The C runtime's rename does not replace an existing file; this does,
    // in one step, and returns only when the move is on disk. The moved file
    // keeps the temporary's access list.
    if (error == 0 &&
        !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
    }
    if (error != 0) {
        DeleteFileW(temporary.c_str());
    }
    return static_cast<int>(error);
}

void RemoveLeftoverTemporaries(const std::string& path) {
    const std::wstring target = Widen(path);
    if (target.empty()) {
        return;
    }
    const std::size_t separator = target.find_last_of(L"\\/");
    const std::wstring name = target.substr(separator == std::wstring::npos ? 0 : separator + 1);
    const std::wstring mark(TEMPORARY_MARK.begin(), TEMPORARY_MARK.end());
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((target + mark + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        // The search also matches short names; only the long one counts.
        const std::wstring_view entry = found.cFileName;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !entry.starts_with(name)) {
            continue;
        }
        std::string suffix;
        for (wchar_t c : entry.substr(name.size())) {
            suffix += c < 0x80 ? static_cast<char>(c) : '?';
        }
        if (IsTemporarySuffix(suffix)) {
            DeleteFileW((target + std::wstring(entry.substr(name.size()))).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}
