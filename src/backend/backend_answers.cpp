#include "backend/backend_answers.h"

#include "backend/backend_pages.h"
#include "backend/login_rule.h"

namespace korvani {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// The last part of an address's path, without query or fragment.
std::string_view page_name(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  const std::size_t slash = address.find_last_of("/\\");
  return slash == std::string_view::npos ? address : address.substr(slash + 1);
}

// The entry page the user typed is where the user logs in; other back ends
// name that page after what it does.
bool is_login_address(std::string_view address) {
  const std::string name = lowered(page_name(address));
  return name == "index.html" || name.find("login") != std::string::npos || name.find("logon") != std::string::npos;
}

}  // namespace

bool carries_success_sign(BackendStep step, std::string_view page, std::string_view name) {
  switch (step) {
    case BackendStep::save: return text_find(page, utf8_to_ansi("添加成功")) > 0;
    case BackendStep::directory_page: return text_find(page, "<option", 1, true) > 0;
    case BackendStep::goods_page: {
      const GoodsPage goods = read_goods_page(page);
      return goods.has_key || !goods.good_ids.empty();
    }
    case BackendStep::batch_add_page:
      // A log-in form has inputs too: the sign is a directory's input, an
      // input followed by "----" and its name.
      if (name.empty()) return page.find("\" />----") != std::string_view::npos;
      return !find_batch_directory_id(page, name).empty();
    case BackendStep::batch_save: return false;
  }
  return false;
}

// A JSON answer that speaks of the log-in ({"code":-1,"msg":"请先登录"}): the
// way a back end that answers its forms with JSON turns away a request
// without a session.
bool json_about_log_in(std::string_view page) {
  if (!is_json_answer(page)) return false;
  return text_find(page, utf8_to_ansi("登录")) > 0 || text_find(page, utf8_to_ansi("登陆")) > 0 ||
         text_find(page, "login", 1, true) > 0;
}

bool looks_like_login_page(std::string_view page, std::string_view final_url) {
  if (!final_url.empty() && is_login_address(final_url)) return true;
  if (json_about_log_in(page)) return true;
  const PageSigns signs = read_page_signs(page);
  if (signs.password_field) return true;
  for (const std::string& target : signs.targets)
    if (is_login_address(target)) return true;
  return false;
}

SessionState judge_main_page(std::string_view page, bool reached) {
  // A whole answer with nothing in it is a server that misbehaves, not one
  // that asks for a log-in.
  if (!reached || page.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return SessionState::unknown;
  return backend_logged_in(page) ? SessionState::logged_in : SessionState::logged_out;
}

Text main_page_url(std::string_view backend_root) { return Text(backend_root) + "main.html"; }

}  // namespace korvani
