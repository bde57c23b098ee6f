#pragma once
// The steps of one docking run, over three files by what they do:
//   run_walk.cpp     the walk over the ticked items, main directory and sub-
//                    directory, and what earlier runs made
//   run_writes.cpp   the writes (directory saves, batch saves) with their
//                    journal notes
//   run_session.cpp  requests, what their answers came to, and the pause and
//                    re-login after a lost session
// The run reaches the window only through its RunReport.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_answers.h"
#include "catalog/catalog_item.h"
#include "docking/docking_decisions.h"
#include "docking/goods_batch.h"
#include "docking/journal_hold.h"
#include "docking/run_journal.h"
#include "docking/run_record.h"
#include "docking/run_report.h"
#include "docking/run_requests.h"
#include "platform/files.h"
#include "state/program_state.h"
#include "supplier/supplier_login.h"

namespace korvani::docking_detail {

// Where a run stands in the catalog, for the line that says where it ended.
struct Where {
  Text name;         // of the item under way
  const Text* step;  // what of it comes next; null for the item itself
  int page = 0;      // of its goods, for the goods query
};

class RunSteps {
 public:
  RunSteps(CatalogView& view, ProgramState& state, bool with_goods)
      : report_(view), state_(state), root_(state.backend_root), with_goods_(with_goods) {}

  // The whole run: the window's controls, the walk, the summary, the record
  // and the final box.
  void run();

 private:
  // What a request came to.
  enum class Outcome {
    done,        // the answer carries its step's sign (or is not judged)
    failed,      // it does not, and the back end is not logged out
    logged_out,  // the back end's main page reads as logged out
    unknown,     // a write's answer said nothing, and the back end is not logged out
  };

  // What a page read came to.
  struct Read {
    bool ok = false;     // the page carries its step's sign
    bool whole = false;  // a whole answer, no server error
  };

  // What a directory save came to. `fate_unknown`: it may have made the
  // directory, and nothing tells which one: its note stays without an id for
  // a later run to settle, and no id of its name is taken for it.
  enum class Saved { yes, no, fate_unknown, ended };

  enum class Seen { made, not_made, unclear, ended };

  // The walk (run_walk.cpp).
  void walk();
  bool log(const Text& line);
  void keep_record();
  void restore();
  bool end_at(const Where& where, const Text& why = {});
  bool confirmed(const Text& supplier_dir_id, const Where& where, std::optional<JournalEntry>& out,
                 bool& undecided);
  bool hold_back(const CatalogItem& item);
  bool with_holdings_for(const Text& supplier_dir_id, const Where& where);
  bool handle_main(const CatalogItem& item);
  bool handle_sub(const CatalogItem& item);

  // The writes and their journal notes (run_writes.cpp).
  void journal_unwritable();
  bool note_directory(const CatalogItem& item, const Text& backend_id, const Text& parent_id,
                      bool unsaved = false, std::optional<std::vector<Text>> before_ids = std::nullopt);
  bool journal_not_written(const Where& where);
  void journal_match(const JournalEntry& confirmed);
  BackendPicture& picture() { return decisions_->picture(); }
  // Of the ids a page lists under the name of the last save, those that may
  // be its directory.
  std::vector<Text> new_since_save(std::vector<Text> ids) const;
  Saved save(const CatalogItem& item, const Text& parent_id, const Where& where, Text& made_id);
  Seen look_after_save(const CatalogItem& item, const Where& where, Text& made_id);
  Text batch_target(const Text& page, const CatalogItem& sub, const Text& known_id, bool& ambiguous);
  bool dock_goods(const CatalogItem& sub, Text backend_id, const Text& parent_id, bool just_made);
  // A sub-directory made earlier that the back end still holds: what the
  // supplier added since, and only that, through the run's steps lent to it.
  class UpdateSteps;
  bool update_goods(const CatalogItem& sub, const Text& backend_id);
  BatchOutcome batch_save(const std::string& query, const Where& asking, const Where& docking,
                          int key_session);
  static Text join(const std::vector<Text>& ids);

  // Requests, answers and the re-login (run_session.cpp).
  std::optional<Reply> send(std::string_view path, const std::optional<std::string>& body, const Where& where,
                            bool stoppable, RequestKind kind = RequestKind::page);
  Outcome judge(BackendStep step, const Reply& reply, std::string_view name = {});
  void log_refused_status(const Text& what, const Reply& reply, Outcome outcome);
  bool log_in_again(const Where& where);
  bool quiet_after_batch();
  bool read(BackendStep step, std::string_view path, const std::optional<std::string>& body, Text& page,
            const Where& where, bool stoppable, Read& result, std::string_view name = {});
  void find_dropped();
  void keep_removals();
  bool read_directory_page(const Where& where, bool stoppable, bool* listed = nullptr);

  RunReport report_;
  ProgramState& state_;
  const Text root_;
  const bool with_goods_;
  bool ended_ = false;
  Text why_ended_;  // the line that said why the run ended early
  bool skip_ = true;
  Text page_;  // the page a request brought last
  // With the back end as the run knows it (its picture).
  std::optional<DockingDecisions> decisions_;
  BackendPicture::Save last_save_ = 0;  // in the picture: the directory save sent last
  // Held while the run walks and its box is up: one copy of the program
  // docks from a journal.
  JournalHold journal_hold_;
  std::optional<RunJournal> journal_;
  bool journal_failed_ = false;
  bool unchecked_ = false;  // the last confirmation trusted the journal alone
  int session_ = 0;         // new log-ins in this run
  // A batch save went out, and no request since has had its quiet second.
  bool batch_quiet_due_ = false;
  RunCounts counts_;
  LocalTime started_;
  std::vector<Text> run_log_;
};

}  // namespace korvani::docking_detail
