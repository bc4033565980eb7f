// Whether a stream of ours goes to the systemd journal, which reads a
// leading "<N>" on each line as the line's priority (syslog's numbers: 3
// error, 4 warning, 5 notice, 6 info). systemd says so in JOURNAL_STREAM,
// "device:inode" of the stream it connected; a stream that does not match
// (redirected, or inherited by a child) is not the journal. One file per
// platform: journal_posix.cpp, journal_windows.cpp (no journal).
#pragma once

#include <cstdio>

bool GoesToJournal(std::FILE* stream);
