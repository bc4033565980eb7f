/*
 * Windows has no journal, so no stream ever gets priority prefixes.
 */
#include "app/console/journal.h"

bool GoesToJournal(std::FILE*) {
    return false;
}
