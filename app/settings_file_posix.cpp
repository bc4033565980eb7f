// The settings file on disk on POSIX: read, replaced in one rename with
// owner-only permissions, and followed through a symbolic link only when
// nobody but the user could have laid the way.
#include "app/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// It holds the privilege password.
constexpr mode_t PRIVATE_MODE = 0600;
// Links followed on the way to the file before the way counts as a loop.
constexpr int LINK_HOPS = 8;
// mkostemp fills exactly six places.
static_assert(TEMPORARY_UNIQUE == 6);

// 0, or the error number of the write that failed.
int WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return errno;
        }
        if (put == 0) {
            return EIO;
        }
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The pieces one after the other (appended: chains of operator+ on
// temporaries make g++ 12 warn falsely about overlapping copies).
std::string Joined(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (std::string_view piece : pieces) {
        text.append(piece);
    }
    return text;
}

// "" when only the user can change what the directory holds (it is
// theirs, and neither group nor others may write it); else why not.
std::string OpenDirectoryReason(const std::string& directory) {
    struct stat info {};
    if (stat(directory.c_str(), &info) != 0 || info.st_uid != geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return Joined({"others may change the directory ", directory});
    }
    return {};
}

// The file a write of path replaces: path itself when it is no symbolic
// link (or nothing yet), else the file its links lead to, when every link
// and that file are the user's and lie in directories only the user can
// change; refusal says why not.
struct WriteTarget {
    std::string path;
    std::string refusal;
};

WriteTarget TargetOf(const std::string& path) {
    WriteTarget target{path, {}};
    for (int hop = 0;; ++hop) {
        struct stat info {};
        if (lstat(target.path.c_str(), &info) != 0) {
            if (hop > 0) {
                const std::string why = errno == ENOENT ? "does not exist" : SystemErrorText(errno);
                target.refusal = Joined({"its target ", target.path, " ", why});
            }
            return target;
        }
        if (!S_ISLNK(info.st_mode)) {
            if (hop > 0 && (!S_ISREG(info.st_mode) || info.st_uid != geteuid())) {
                target.refusal = Joined({"its target ", target.path, " is not a file of yours"});
            } else if (hop > 0) {
                target.refusal = OpenDirectoryReason(DirectoryOf(target.path));
            }
            return target;
        }
        if (hop == LINK_HOPS) {
            target.refusal = Joined({"it leads through more than ", std::to_string(LINK_HOPS), " links"});
            return target;
        }
        if (info.st_uid != geteuid()) {
            target.refusal = Joined({"the link ", target.path, " is not yours"});
            return target;
        }
        if (target.refusal = OpenDirectoryReason(DirectoryOf(target.path)); !target.refusal.empty()) {
            return target;
        }
        // Some file systems give a link no size.
        std::string next(std::max<std::size_t>(static_cast<std::size_t>(info.st_size), PATH_MAX) + 1, '\0');
        const ssize_t length = readlink(target.path.c_str(), next.data(), next.size());
        if (length < 0 || static_cast<std::size_t>(length) >= next.size()) {
            target.refusal = Joined({"the link ", target.path, " changed while it was read"});
            return target;
        }
        next.resize(static_cast<std::size_t>(length));
        target.path = next.starts_with('/') ? next : Joined({DirectoryOf(target.path), "/", next});
    }
}

}  // namespace

std::string SettingsFileRefusal(const std::string& path) {
    const WriteTarget target = TargetOf(path);
    if (target.refusal.empty()) {
        return {};
    }
    return Joined({"The settings file ", path, " is a symbolic link that is not safe to follow: ", target.refusal, "."});
}

int ReadFileContent(const std::string& path, FileContent& content) {
    content = FileContent{};
    // Not blocking: a pipe at the path would hold the program up until a
    // writer came; a regular file reads the same either way.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno == ENOENT ? 0 : errno;
    }
    struct stat info {};
    int error = 0;
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    } else if (!S_ISREG(info.st_mode)) {
        error = EINVAL;
    } else {
        content.exists = true;
        content.owner = info.st_uid;
        content.group = info.st_gid;
        content.bytes.reserve(static_cast<std::size_t>(info.st_size));
        char buffer[65536];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof buffer)) != 0) {
            if (got < 0 && errno != EINTR) {
                error = errno;
                break;
            }
            if (got > 0) {
                content.bytes.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    close(fd);
    if (error != 0) {
        content = FileContent{};
    }
    return error;
}

int ReplaceFileContent(const std::string& path, const std::string& bytes, const FileContent& previous) {
    const WriteTarget target = TargetOf(path);
    if (!target.refusal.empty()) {
        return EPERM;
    }
    std::string temporary = Joined({target.path, TEMPORARY_MARK, "XXXXXX"});
    // Made owner-only: no moment where others could open it.
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // Set again whatever the umask took away; the mode of an older file is
    // not kept.
    int error = fchmod(fd, PRIVATE_MODE) == 0 ? 0 : errno;
    // Root saving someone's file leaves it theirs.
    if (error == 0 && previous.exists && geteuid() == 0 && fchown(fd, previous.owner, previous.group) != 0) {
        error = errno;
    }
    if (error == 0) {
        error = WriteAll(fd, bytes);
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(temporary.c_str(), target.path.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    int directory = open(DirectoryOf(target.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    return 0;
}

void RemoveLeftoverTemporaries(const std::string& path) {
    const WriteTarget target = TargetOf(path);
    if (!target.refusal.empty()) {
        return;
    }
    const std::string name = NameOf(target.path);
    DIR* listing = opendir(DirectoryOf(target.path).c_str());
    if (!listing) {
        return;
    }
    const int directory = dirfd(listing);
    // Root hands its temporaries to the file's owner before the rename.
    struct stat file {};
    const bool fileOwnerToo = geteuid() == 0 && fstatat(directory, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0;
    while (const dirent* entry = readdir(listing)) {
        struct stat info {};
        if (!IsTemporaryName(name, entry->d_name) ||
            fstatat(directory, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        if (info.st_uid == geteuid() || (fileOwnerToo && info.st_uid == file.st_uid)) {
            unlinkat(directory, entry->d_name, 0);
        }
    }
    closedir(listing);
}
