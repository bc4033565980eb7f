/*
 * Compares JOURNAL_STREAM with the stream's device and inode written as decimal "device:inode"; no
 * variable or a failed fstat means no journal.
 */
#include "app/console/journal.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

bool GoesToJournal(std::FILE* stream) {
    const char* named = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    if (named == nullptr || fstat(fileno(stream), &status) != 0) {
        return false;
    }
    const std::string expected = std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
    return expected == named;
}
