#include "backend/backend_answers.h"

#include <algorithm>
#include <optional>
#include <string>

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
  return name == "index.html" || name.find("login") != std::string::npos ||
         name.find("logon") != std::string::npos;
}

// Bytes of the code-page character that starts at `at`: a trail byte may be
// a backslash, so escapes are looked for a whole character at a time.
std::size_t char_bytes(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x81 || lead == 0xFF || at + 1 >= text.size()) return 1;
  const auto second = static_cast<unsigned char>(text[at + 1]);
  if (second >= 0x30 && second <= 0x39 && at + 3 < text.size()) return 4;
  return 2;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `at`, or -1.
long escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || (text[at + 1] != 'u' && text[at + 1] != 'U')) return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int d = hex_digit(text[i]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

void append_utf8(std::string& out, unsigned long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

Text json_unescaped(std::string_view page) {
  if (page.find('\\') == std::string_view::npos) return Text(page);
  Text out;
  out.reserve(page.size());
  std::string run;  // consecutive "\u" escapes, as UTF-8
  auto flush = [&] {
    if (run.empty()) return;
    out += utf8_to_ansi(run);
    run.clear();
  };
  for (std::size_t i = 0; i < page.size();) {
    if (page[i] != '\\' || i + 1 >= page.size()) {
      flush();
      const std::size_t n = char_bytes(page, i);
      out.append(page.substr(i, n));
      i += n;
      continue;
    }
    long unit = escaped_unit(page, i);
    if (unit >= 0) {
      unsigned long cp = static_cast<unsigned long>(unit);
      std::size_t used = 6;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        const long low = escaped_unit(page, i + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) +
               (static_cast<unsigned long>(low) - 0xDC00);
          used = 12;
        }
      }
      // A lone surrogate or a zero has no character of its own in a text.
      if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) {
        flush();
        out.append(page.substr(i, used));
      } else {
        append_utf8(run, cp);
      }
      i += used;
      continue;
    }
    flush();
    const char next = page[i + 1];
    char plain = 0;
    switch (next) {
      case '"':
        plain = '"';
        break;
      case '\\':
        plain = '\\';
        break;
      case '/':
        plain = '/';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      default:
        break;
    }
    if (plain) {
      out += plain;
      i += 2;
    } else {
      out += page[i];
      ++i;
    }
  }
  flush();
  return out;
}

namespace {

// What a sign is looked for in: a JSON answer with its string escapes read
// (PHP writes "添加成功" as "\\u6dfb\\u52a0\\u6210\\u529f" by default).
Text readable(std::string_view page) { return is_json_answer(page) ? json_unescaped(page) : Text(page); }

}  // namespace

bool carries_success_sign(BackendStep step, std::string_view raw_page, std::string_view name,
                          std::string_view final_url) {
  // A log-in page can hold anything a step's sign is made of (a <select> of
  // its own, "添加成功" in its chrome): no sign counts on such a page.
  if (looks_like_login_page(raw_page, final_url)) return false;
  const Text text = readable(raw_page);
  const std::string_view page = text;
  switch (step) {
    case BackendStep::save:
      return text_find(page, utf8_to_ansi("添加成功")) > 0;
    case BackendStep::directory_page:
      // A list cut short would show the directories after the cut as gone,
      // and a run would make them again.
      return directory_list_whole(page);
    case BackendStep::goods_page: {
      const GoodsPage goods = read_goods_page(page);
      return (goods.has_key || !goods.good_ids.empty()) && page_ended(page);
    }
    case BackendStep::batch_add_page:
      // A log-in form has inputs too: the sign is a directory's input, an
      // input followed by "----" and its name.
      if (name.empty()) return page.find("\" />----") != std::string_view::npos;
      return !find_batch_directory_id(page, name).empty();
    case BackendStep::batch_save:
      return batch_save_succeeded(raw_page);
  }
  return false;
}

// A JSON answer that speaks of the log-in ({"code":-1,"msg":"请先登录"}): the
// way a back end that answers its forms with JSON turns away a request
// without a session.
bool json_about_log_in(std::string_view raw_page) {
  if (!is_json_answer(raw_page)) return false;
  const Text text = json_unescaped(raw_page);
  const std::string_view page = text;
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

namespace {

// The number after "code": in a JSON answer, when there is one.
std::optional<long> json_code(std::string_view page) {
  const std::size_t key = page.find("\"code\"");
  if (key == std::string_view::npos) return std::nullopt;
  std::size_t i = page.find(':', key + 6);
  if (i == std::string_view::npos) return std::nullopt;
  ++i;
  while (i < page.size() && (page[i] == ' ' || page[i] == '"')) ++i;
  bool negative = false;
  if (i < page.size() && page[i] == '-') {
    negative = true;
    ++i;
  }
  if (i >= page.size() || page[i] < '0' || page[i] > '9') return std::nullopt;
  long value = 0;
  for (; i < page.size() && page[i] >= '0' && page[i] <= '9' && value < 100000000; ++i)
    value = value * 10 + (page[i] - '0');
  return negative ? -value : value;
}

}  // namespace

namespace {

// Whether the tag `tag` (lower-cased, from "<" to ">") is one after which a
// page writes a name it lists: an option, or a box to tick.
bool names_follow(std::string_view tag) {
  if (tag.starts_with("<option")) return true;
  return tag.starts_with("<input") &&
         (tag.find("checkbox") != std::string_view::npos || tag.find("radio") != std::string_view::npos);
}

// `page` without the names of the directories it lists: the text after an
// option or a box to tick, up to the next tag (an option left open, an entry
// "----NAME" closed by no "<br"), and in JSON whatever stands in a list. A
// batch save redirected to such a page is judged by what the page says, not
// by a directory named "成功案例".
Text without_listed_names(std::string_view page) {
  const std::string low = lowered(page);
  Text out;
  out.reserve(page.size());
  std::size_t at = 0;  // copied up to here
  if (is_json_answer(page)) {
    int depth = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
      if (page[i] == '[' && depth++ == 0) out.append(page.substr(at, i + 1 - at));
      if (page[i] == ']' && depth > 0 && --depth == 0) at = i;
    }
    if (depth == 0) out.append(page.substr(at));
    return out;
  }
  for (std::size_t from = 0;;) {
    const std::size_t open = low.find('<', from);
    if (open == std::string::npos) break;
    const std::size_t close = low.find('>', open);
    if (close == std::string::npos) break;
    from = close + 1;
    if (!names_follow(std::string_view(low).substr(open, from - open))) continue;
    const std::size_t name_end = std::min(low.find('<', from), low.size());
    out.append(page.substr(at, from - at));
    at = from = name_end;
  }
  if (at < page.size()) out.append(page.substr(at));
  return out;
}

}  // namespace

bool batch_save_refused(std::string_view raw_page) {
  const Text text = readable(without_listed_names(raw_page));
  const std::string_view page = text;
  if (text_find(page, utf8_to_ansi("成功")) > 0) return false;
  if (is_json_answer(raw_page)) {
    const std::optional<long> code = json_code(page);
    if (code && *code != 0 && *code != 200) return true;
  }
  return text_find(page, utf8_to_ansi("错误")) > 0 || text_find(page, utf8_to_ansi("失败")) > 0;
}

bool batch_save_succeeded(std::string_view raw_page) {
  if (batch_save_refused(raw_page)) return false;
  const Text text = readable(without_listed_names(raw_page));
  const std::string_view page = text;
  if (text_find(page, utf8_to_ansi("成功")) > 0) return true;
  if (is_json_answer(raw_page)) {
    const std::optional<long> code = json_code(page);
    if (code && (*code == 0 || *code == 200)) return true;
  }
  // "已对接商品 2 个", "已对接2个商品": the count of goods docked.
  const Text docked = utf8_to_ansi("已对接");
  const Text goods = utf8_to_ansi("商品");
  for (int at = text_find(page, docked); at > 0; at = text_find(page, docked, at + 1)) {
    std::string_view rest = page.substr(static_cast<std::size_t>(at) - 1 + docked.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (rest.starts_with(goods) || (!rest.empty() && rest.front() >= '0' && rest.front() <= '9')) return true;
  }
  return false;
}

bool shows_write_message(std::string_view page, std::string_view final_url, std::string_view moved_on_to) {
  if (moved_on_to.empty() || final_url != moved_on_to) return false;
  return carries_success_sign(BackendStep::batch_add_page, page) ||
         carries_success_sign(BackendStep::directory_page, page);
}

namespace {

std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return std::string_view();
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The page the log-in poll waited on: the back end answers so without a
// session.
bool as_before_login(std::string_view page, const std::optional<Text>& before_login) {
  return before_login && trimmed(page) == trimmed(*before_login);
}

}  // namespace

bool answer_says_nothing(std::string_view page, const std::optional<Text>& before_login) {
  return trimmed(page).empty() || as_before_login(page, before_login);
}

SessionState judge_main_page(std::string_view page, bool reached, const std::optional<Text>& before_login) {
  if (!reached) return SessionState::unknown;
  if (as_before_login(page, before_login)) return SessionState::logged_out;
  // A whole answer with nothing in it is otherwise a server that
  // misbehaves, not one that asks for a log-in.
  if (trimmed(page).empty()) return SessionState::unknown;
  return backend_logged_in(page) ? SessionState::logged_in : SessionState::logged_out;
}

Text main_page_url(std::string_view backend_root) { return Text(backend_root) + "main.html"; }

Text entry_page_url(std::string_view backend_root) { return Text(backend_root) + "index.html"; }

AnswerReading read_answer(BackendStep step, std::string_view raw_page, std::string_view final_url,
                          std::string_view name, const std::optional<Text>& before_login, long status,
                          std::string_view moved_on_to) {
  const bool write = step == BackendStep::save || step == BackendStep::batch_save;
  // A write that acted and moved on leaves its message on the page it
  // moved on to. Any other page at the end of its chain (an error tip of
  // that page's own, a firewall's, a status, the log-in form while the
  // session lives) answers for that page, not for the write: only a main
  // page that says logged out says the write was not taken.
  const bool moved_on = write && !moved_on_to.empty();
  if (moved_on && (status_refuses(status) || !shows_write_message(raw_page, final_url, moved_on_to)))
    return AnswerReading::ask_main_page_else_unknown;
  // On that page the directories it lists are no message: a directory
  // named "添加成功" is no save made.
  const Text listed_aside = moved_on ? without_listed_names(raw_page) : Text();
  const std::string_view page = moved_on ? std::string_view(listed_aside) : raw_page;
  // A refusing status is no sign the request was taken, whatever its page
  // holds (a firewall's page may quote the request back); a back end may
  // say logged out so too.
  if (status_refuses(status)) return AnswerReading::ask_main_page;
  if (carries_success_sign(step, page, name, final_url)) return AnswerReading::done;
  // Some back ends answer every request without a session with nothing, or
  // with the page the log-in poll saw: that is no sign a batch save took
  // effect, and only a main page that says logged out says it did not.
  if (step == BackendStep::batch_save && answer_says_nothing(page, before_login))
    return as_before_login(page, before_login) ? AnswerReading::ask_main_page_else_unknown
                                               : AnswerReading::ask_main_page_yet_unknown;
  // A whole answer that is neither a log-in page, nor a refusal, nor the
  // batch save's sign of success (a firewall's or a rate limiter's page
  // served as an ordinary one, a page without a message) says nothing of
  // the goods. Nor is it how a back end answers without a session: a main
  // page that says logged out may have lost the session after the back end
  // acted.
  if (step == BackendStep::batch_save && !looks_like_login_page(page, final_url))
    return batch_save_refused(page) ? AnswerReading::failed
           : moved_on               ? AnswerReading::ask_main_page_else_unknown
                                    : AnswerReading::ask_main_page_yet_unknown;
  return AnswerReading::ask_main_page;
}

SessionState judge_main_answer(std::string_view page, bool complete, long status,
                               const std::optional<Text>& before_login) {
  // A rate limiter's page stands in for the main page and says nothing of
  // the session.
  return judge_main_page(page, complete && status > 0 && status < 500 && status != 429, before_login);
}

bool write_moved_on(std::string_view redirected_to, std::string_view backend_root) {
  if (redirected_to.empty() || is_login_address(redirected_to)) return false;
  auto bare = [](std::string_view address) {
    std::string out = lowered(address.substr(0, address.find_first_of("?#")));
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
  };
  const std::string to = bare(redirected_to);
  if (to == bare(backend_root)) return false;
  const std::size_t scheme = to.find("://");
  const std::size_t path = to.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return path != std::string::npos && path < to.size();
}

}  // namespace korvani
