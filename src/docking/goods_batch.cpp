#include "docking/goods_batch.h"

namespace korvani {

BatchOutcome send_noted_batch(const GoodsNotes& notes, const std::vector<Text>& ids,
                              const std::function<BatchOutcome()>& send,
                              const std::function<bool()>& note_not_written,
                              const std::function<void()>& unwritable) {
  RunJournal* journal = notes.journal;
  const bool noted =
      !journal || journal->add_unconfirmed_ids(notes.supplier_dir_id, notes.backend_id, notes.name, ids);
  if (!noted && !note_not_written()) return BatchOutcome::not_sent_run_ends;
  const BatchOutcome outcome = send();
  if (!journal) return outcome;
  switch (outcome) {
    case BatchOutcome::not_sent_run_ends:
      // Nothing the back end took went out after the note.
      if (noted) journal->add_unsent_ids(notes.supplier_dir_id, notes.backend_id, notes.name, ids);
      break;
    case BatchOutcome::docked:
      if (!journal->add_docked_ids(notes.supplier_dir_id, notes.backend_id, notes.name, ids)) unwritable();
      break;
    case BatchOutcome::not_docked:
      // Surely not taken: the next run finds these goods new again.
      if (!journal->add_unsent_ids(notes.supplier_dir_id, notes.backend_id, notes.name, ids)) unwritable();
      break;
    case BatchOutcome::unknown:
    case BatchOutcome::cut:
      // Perhaps taken: the first note stays; never sent again without the
      // user, never forgotten.
      break;
  }
  return outcome;
}

}  // namespace korvani
