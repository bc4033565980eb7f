// The application's platform calls on Windows; the settings file's are in
// settings_file_windows.cpp. Texts are UTF-8 inside the program and UTF-16
// at every system call, so no path depends on the ANSI code page.
#include "app/platform.h"
#include "app/win32/wide_text.h"

#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

namespace {

void StopSocketLayer() {
    WSACleanup();
}

}  // namespace

bool StartSocketLayer() {
    // Started once for the whole process and released at its exit, as the
    // dialog framework's socket start does; the library starts its own.
    static const bool started = [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
            return false;
        }
        if (data.wVersion != MAKEWORD(1, 1)) {
            WSACleanup();
            return false;
        }
        std::atexit(StopSocketLayer);
        return true;
    }();
    return started;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Narrow(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

std::optional<std::string> CurrentDirectory(std::size_t limit) {
    if (limit == 0 || limit > MAXDWORD) {
        return std::nullopt;
    }
    std::wstring directory(limit, L'\0');
    const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(limit), directory.data());
    // Too small a buffer makes it answer the size it needs, terminator included.
    if (length == 0 || length >= limit) {
        return std::nullopt;
    }
    directory.resize(length);
    return Narrow(directory);
}

std::string_view DirectorySeparator() {
    return "\\";
}

std::string_view NativeLineEnding() {
    return "\r\n";
}

std::string SystemErrorText(int error) {
    wchar_t* words = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::wstring wide(words ? words : L"", length);
    LocalFree(words);
    // The system ends its words with a line break.
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
        wide.pop_back();
    }
    if (wide.empty()) {
        return "error " + std::to_string(error);
    }
    return Narrow(wide);
}

int InvalidDataError() {
    return ERROR_INVALID_DATA;
}
