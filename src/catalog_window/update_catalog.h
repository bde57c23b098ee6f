#pragma once
// The catalog read of an update run, which nobody watches: a page without a
// single directory is what a supplier answers once its session has ended, so
// the account the user logged in with is used once more and the page read
// again. The window then rebuilds its list from the text, keeping the ticks.
#include <functional>
#include <optional>

#include "state/program_state.h"
#include "supplier/supplier_login.h"
#include "web/web_request.h"

namespace korvani {

struct UpdateCatalogRead {
  WebAnswer answer;              // of the last catalog request
  bool has_directories = false;  // the page holds at least one directory
  // The page reached its end: a connection closed part-way leaves part of
  // a catalog, which is no catalog.
  bool whole = false;
  std::optional<LoginVerdict> login;  // the log-in made in between, if one was
};

// Reads the supplier's catalog (state.supplier_host) into state.catalog_text.
// Without a directory in it, logs in with `account` and `password` (none when
// the account is empty) and reads once more; a page cut part-way after a
// directory is no sign of an ended session, and is answered as it came.
// `should_stop` ends every request.
UpdateCatalogRead read_catalog_for_update(ProgramState& state, const Text& account, const Text& password,
                                          const std::function<bool()>& should_stop);

// What the log says of a catalog request that failed: its error, or its
// HTTP status.
std::string catalog_failure_reason(const WebAnswer& answer);

// Whether a catalog page names at least one directory.
bool catalog_has_directories(std::string_view page);

}  // namespace korvani
