#pragma once
// One batch save of goods ids into a back-end directory, noted in the
// journal around it: before it goes out, its ids as of unknown fate; after
// its answer, as docked, or as surely not taken. A run cut off after the
// send leaves goods of unknown fate for the next run to name, never goods
// sent twice. Both a first run over a new directory and an update run over
// one made earlier send their goods through it.
#include <functional>
#include <vector>

#include "docking/run_journal.h"
#include "text/text.h"

namespace korvani {

// What became of one batch save.
enum class BatchOutcome {
  docked,      // a whole answer that took it
  not_docked,  // surely not taken: nobody answered, or the back end refused
  unknown,     // perhaps taken: cut off, a server error, past its deadline
  cut,         // cut off in flight by a closing window: perhaps taken, and the run ends
  // Not sent, or answered as logged out also after a new log-in or with
  // none: nothing was taken, and the run ends here.
  not_sent_run_ends,
};

// Where the notes go: `journal` null notes nothing (no files directory, or
// the directory's back-end id is not known yet).
struct GoodsNotes {
  RunJournal* journal = nullptr;
  const Text& supplier_dir_id;
  const Text& backend_id;
  const Text& name;
};

// Notes `ids`, sends them with `send`, and settles the note by the outcome,
// which it returns. When the first note cannot be written the save goes out
// only if `note_not_written` says so (else: not_sent_run_ends). A note
// after the answer that cannot be written is told to `unwritable`.
BatchOutcome send_noted_batch(const GoodsNotes& notes, const std::vector<Text>& ids,
                              const std::function<BatchOutcome()>& send,
                              const std::function<bool()>& note_not_written,
                              const std::function<void()>& unwritable);

}  // namespace korvani
