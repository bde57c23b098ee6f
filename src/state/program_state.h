#pragma once
// The variables the windows and workers share for the whole run. One object,
// owned by the application and passed to whoever needs it. Texts are in the
// program's code page and start out empty.
//
// Two of the shared values live elsewhere: there is no skin library (the
// windows keep the toolkit's own look), and the update download's thread
// belongs to the progress window, which joins it before it goes.
#include <memory>
#include <optional>
#include <string>

#include "text/regex_object.h"
#include "text/shared_text.h"
#include "text/text.h"

namespace korvani {

struct ProgramState {
  std::unique_ptr<RegexObject> shared_regex;  // created at start-up, on the main thread

  Text backend_url;
  Text backend_root;
  Text backend_page;
  // The main page as the log-in poll last read it before the log-in: a main
  // page that reads so again is that of a lost session, even when it says
  // nothing (some back ends answer an empty page without a session).
  std::optional<Text> backend_page_before_login;

  Text supplier_host;
  Text supplier_id;
  // The account of the last successful supplier log-in, as typed, so that
  // the update timer can log in again once the supplier's session has
  // ended. Held in memory only: nothing writes it anywhere.
  Text supplier_account;
  Text supplier_password;

  // The catalog page, then the cache text, which the catalog window's table
  // and check list hold too.
  SharedText catalog_text;

  // The docking worker's own; they outlive a run.
  Text sign_str;
  Text good_ids;
  Text good_dirs;

  Text version_page_text;
  Text update_page_text;
  Text update_download_url;

  // Where the files that belong beside the executable go (set at start-up).
  std::string files_dir;
  // Where the run journal is: the folder that held it at start-up, which
  // may differ from files_dir when that one cannot be written; empty:
  // files_dir.
  std::string journal_dir;
  // The other folder's journal, when both held one at start-up: read with
  // the journal, never written; empty: none.
  std::string other_journal_dir;

  // Exit clean-up: every text released, the shared regex destroyed.
  void release();
};

}  // namespace korvani
