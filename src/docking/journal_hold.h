#pragma once
// The hold a docking run takes on every journal it reads, against a second
// copy of the program: two copies docking from the same memory would send
// the same saves at the same time, each blind to the other's notes.
#include <deque>
#include <filesystem>
#include <vector>

#include "platform/files.h"

namespace korvani {

class JournalHold {
 public:
  // Holds each of `journals`. One that cannot be held at all (none named, no
  // such folder, nothing may be opened) is left to the reads and notes, which
  // then fail and say so. Answers the journal another copy holds, with
  // nothing held, when there is one; empty otherwise.
  std::filesystem::path take(const std::vector<std::filesystem::path>& journals);
  void release();

 private:
  std::deque<platform::FileLock> locks_;
};

}  // namespace korvani
