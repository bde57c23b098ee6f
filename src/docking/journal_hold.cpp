/*
 * Locks each journal in turn; at the first one another copy holds, it drops every lock and returns
 * that path.
 */
#include "docking/journal_hold.h"

namespace korvani {

std::filesystem::path JournalHold::take(const std::vector<std::filesystem::path>& journals) {
  release();
  for (const std::filesystem::path& journal : journals) {
    if (locks_.emplace_back().take(journal) != platform::FileLock::Taken::busy) continue;
    release();
    return journal;
  }
  return {};
}

void JournalHold::release() { locks_.clear(); }

}  // namespace korvani
