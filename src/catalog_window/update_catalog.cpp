#include "catalog_window/update_catalog.h"

#include "catalog/catalog.h"
#include "text/regex_object.h"

namespace korvani {

// The catalog read that follows keeps every row; this look only asks whether
// there is one, so it keeps none: a page of hundreds of thousands of rows is
// not held twice over in matches.
bool catalog_has_directories(std::string_view page) {
  bool found = false;
  RegexObject regex;
  regex.for_each_match(catalog_page_pattern(), page, [&found](const RegexMatch&) { found = true; });
  return found;
}

std::string catalog_failure_reason(const WebAnswer& answer) {
  return answer.error.empty() ? "HTTP " + std::to_string(answer.status) : answer.error;
}

UpdateCatalogRead read_catalog_for_update(ProgramState& state, const Text& account, const Text& password,
                                          const std::function<bool()>& should_stop) {
  UpdateCatalogRead read;
  const auto read_page = [&] {
    read.answer = fetch_catalog_text(state, should_stop);
    read.whole = catalog_page_whole(state.catalog_text.str());
    read.has_directories = catalog_has_directories(state.catalog_text.str());
  };
  read_page();
  if (read.has_directories || read.answer.cancelled || account.empty()) return read;

  RequestOptions options;
  options.should_stop = should_stop;
  const WebAnswer login = web_request_answer(supplier_login_url(state.supplier_host), 1,
                                             supplier_login_body(account, password), options);
  if (login.cancelled) {
    read.answer = login;
    return read;
  }
  read.login = judge_login_answer(percent_decode(login.body));
  if (*read.login != LoginVerdict::logged_in) return read;
  state.catalog_text.clear();
  read_page();
  return read;
}

}  // namespace korvani
