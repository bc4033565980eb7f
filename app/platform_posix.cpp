// The application's platform calls on POSIX; the settings file's are in
// settings_file_posix.cpp.
#include "app/platform.h"

#include <cerrno>
#include <csignal>
#include <system_error>
#include <unistd.h>

bool StartSocketLayer() {
    // Ignoring SIGPIPE makes a write to a closed socket fail with EPIPE instead of ending the
    // process; false only when the handler could not be set.
    return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::optional<std::string> CurrentDirectory(std::size_t limit) {
    std::string directory(limit, '\0');
    // getcwd fails when the path and its terminator do not fit in limit characters.
    if (limit == 0 || !getcwd(directory.data(), limit)) {
        return std::nullopt;
    }
    // The result is cut at the first terminator: with limit 8 and "/home" it holds "/home".
    directory.resize(directory.find('\0'));
    return directory;
}

std::string_view DirectorySeparator() {
    return "/";
}

std::string_view NativeLineEnding() {
    return "\n";
}

std::string SystemErrorText(int error) {
    return std::system_category().message(error);
}

int InvalidDataError() {
    return EINVAL;
}
