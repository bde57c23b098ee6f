#pragma once
// The end test of the back-end log-in poll (the rule is written down beside
// its code, in login_rule.cpp).
#include <string>
#include <string_view>
#include <vector>

namespace korvani {

// True when `page`, the decoded text of the back end's main page as the poll
// fetched it with the shared cookies, is the page of a logged-in back end.
bool backend_logged_in(std::string_view page);

// Whether an answer is JSON rather than a page: an object or an array with
// no markup in it.
bool is_json_answer(std::string_view page);

// What the rule reads in a page, for judging other answers by the same
// reading.
struct PageSigns {
  bool password_field = false;       // an <input type="password">
  bool moves_on = false;             // a refresh or a script that assigns the location
  std::vector<std::string> targets;  // where those send the browser, as written (when quoted)
};
PageSigns read_page_signs(std::string_view page);

}  // namespace korvani
