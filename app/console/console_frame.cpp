// The console frame's logic, the same on every platform; how stop requests
// arrive is in console_stop_posix.cpp and console_stop_windows.cpp.
#include "app/console/console_frame.h"

#include "app/console/console_stop.h"
#include "app/console/journal.h"
#include "app/dialog_template.h"

#include <algorithm>
#include <cstdio>

namespace {

// The journal's priority of a status text.
const char* PriorityOf(StatusWeight weight) {
    // Progress breaks out to the shared "<6>" (info) return, which also catches any value the
    // switch does not name.
    switch (weight) {
    case StatusWeight::Warning:
        return "<4>";
    case StatusWeight::Notice:
        return "<5>";
    case StatusWeight::Progress:
        break;
    }
    return "<6>";
}

constexpr const char* ERROR_PRIORITY = "<3>";

}  // namespace

// Each stream is tested once, here, for the frame's lifetime. Texts and enabled states start as
// the template gives them; ID_NONE controls are skipped so the fixed labels do not all land on one
// map key.
ConsoleFrame::ConsoleFrame() : statusToJournal(GoesToJournal(stdout)), messagesToJournal(GoesToJournal(stderr)) {
    for (const ControlTemplate& control : FlockDialogTemplate().controls) {
        if (control.id != ID_NONE) {
            texts[control.id] = control.text;
            enabled[control.id] = (control.styles & STYLE_DISABLED) == 0;
        }
    }
}

int ConsoleFrame::RunModal(DialogHandler& handler) {
    ConsoleStop stop;
    quitPosted = false;
    handler.Initialize(*this);
    if (IsEnabled(ID_LOGIN)) {
        handler.OnCommand(ID_LOGIN);
    }
    int status = EXIT_CLOSED;
    if (quitPosted || IsEnabled(ID_LOGIN)) {
        // Either the start failed, or it waits for input nobody can type.
        status = EXIT_QUIT_POSTED;
    } else {
        RunTimers(handler, stop);
        status = quitPosted ? EXIT_QUIT_POSTED : EXIT_CLOSED;
    }
    // The close bound is lifted before the handler's teardown so its settings write is not cut
    // short; the ConsoleStop destructor at the end of this scope may still end the process for a
    // held request.
    stop.TearingDown();
    handler.Teardown();
    timers.clear();
    return status;
}

void ConsoleFrame::RunTimers(DialogHandler& handler, ConsoleStop& stop) {
    // Reload and stop are checked again after each fired timer, so a signal is noticed between any
    // two handler calls.
    while (!quitPosted && !stop.Requested()) {
        if (stop.TakeReload()) {
            handler.OnReload();
            continue;
        }
        if (FireDueTimer(handler)) {
            continue;
        }
        int timeoutMs = -1;
        Clock::time_point now = Clock::now();
        for (const auto& [id, timer] : timers) {
            // Rounded up: 0.4 ms left gives 1 ms, not 0, so the loop sleeps instead of spinning
            // until the timer is due; an overdue timer clamps to 0.
            auto wait = std::chrono::ceil<std::chrono::milliseconds>(timer.due - now).count();
            int ms = static_cast<int>(std::max<decltype(wait)>(wait, 0));
            timeoutMs = timeoutMs < 0 ? ms : std::min(timeoutMs, ms);
        }
        stop.Wait(timeoutMs);
    }
}

bool ConsoleFrame::FireDueTimer(DialogHandler& handler) {
    Clock::time_point now = Clock::now();
    auto earliest = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->second.due <= now && (earliest == timers.end() || it->second.due < earliest->second.due)) {
            earliest = it;
        }
    }
    if (earliest == timers.end()) {
        return false;
    }
    Timer& timer = earliest->second;
    // Ticks missed while a handler blocked are dropped, not replayed.
    timer.due += timer.period;
    // For example, period 100 ms, due at 1000, handler back at 1350: 1100 is already past, so the
    // next tick moves to 1450.
    if (timer.due <= now) {
        timer.due = now + timer.period;
    }
    // Rescheduled before the call, so a StartTimer or StopTimer for this id inside the handler has
    // the last word.
    handler.OnTimer(earliest->first);
    return true;
}

void ConsoleFrame::SetText(int id, const std::string& text) {
    if (id == ID_STATUS) {
        SetStatus(text, StatusWeight::Progress);
        return;
    }
    texts[id] = text;
}

void ConsoleFrame::SetStatus(const std::string& text, StatusWeight weight) {
    texts[ID_STATUS] = text;
    std::fprintf(stdout, "%s%s\n", statusToJournal ? PriorityOf(weight) : "", text.c_str());
    std::fflush(stdout);
}

std::string ConsoleFrame::Text(int id) const {
    auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
}

void ConsoleFrame::Enable(int id, bool enable) {
    enabled[id] = enable;
}

bool ConsoleFrame::IsEnabled(int id) const {
    auto it = enabled.find(id);
    return it != enabled.end() && it->second;
}

// Caption, icon and owner are ignored. Each "\n"-separated piece is its own stderr line: "a\nb"
// gives two lines, and a trailing "\n" gives a last line holding only the prefix.
void ConsoleFrame::ShowMessage(const std::string& text, const std::string&, MessageIcon, bool) {
    std::size_t start = 0;
    std::size_t end = 0;
    do {
        end = text.find('\n', start);
        std::fprintf(stderr, "%sSkyflit: %s\n", messagesToJournal ? ERROR_PRIORITY : "",
                     text.substr(start, end - start).c_str());
        start = end + 1;
    } while (end != std::string::npos);
    std::fflush(stderr);
}

void ConsoleFrame::StartTimer(int id, int periodMs) {
    // Periods under 1 ms become 1 ms, so they cannot fire on every loop pass; restarting an id
    // replaces its due time.
    Clock::duration period = std::chrono::milliseconds(std::max(periodMs, 1));
    timers[id] = Timer{period, Clock::now() + period};
}

void ConsoleFrame::StopTimer(int id) {
    timers.erase(id);
}

void ConsoleFrame::PostQuit() {
    // Only a flag: RunTimers sees it once the current handler has returned.
    quitPosted = true;
}
