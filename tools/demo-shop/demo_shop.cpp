/*
 * Runs two loopback HTTP servers, an admin back end and a supplier platform, that a docking tool
 * can be tested against. Every request from either server goes through handle(), which records it
 * and applies any latency, then through respond(), which checks the fault rules before routing to
 * route_backend() (and route_admin() for logged-in pages) or to route_supplier(). All shop state
 * in Impl is guarded by one mutex: handle() holds it while an answer is built, and every public
 * getter and setter takes it. Latency sleeps wait on a separate stop mutex instead. Data files and
 * templates are read once in the constructor, and start() refuses to run if that failed.
 */
#include "demo_shop.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <unordered_set>

#include "http_server.h"
#include "sockets.h"

namespace demo_shop {
namespace {

namespace fs = std::filesystem;

// Back-end session cookie, always set with Path=/admin/; its value is a key of backend_sessions.
constexpr const char* kSessionCookie = "KSESSIONID";
// Supplier session cookie, set with Path=/; its value is a key of supplier_sessions.
constexpr const char* kSupplierCookie = "FRONTSID";
// html() puts this at headers[0]; json() and the supplier log-in overwrite that entry by index.
constexpr const char* kHtml = "text/html;charset=UTF-8";
// The hop of a redirect chain (Fault::redirect_chain): it sends on to the
// log-in page.
constexpr const char* kSessionCheck = "/admin/session-check.html";

// Every template the shop serves; start() refuses to run without them.
const char* const kTemplates[] = {
    "backend-login.html",
    "backend-home.html",
    "backend-script-redirect.html",
    "backend-platform-list.html",
    "backend-platform-row.html",
    "backend-directory-saved.html",
    "backend-directory-refused.html",
    "backend-directory-add.html",
    "backend-directory-option.html",
    "backend-goods-query.html",
    "backend-goods-item.html",
    "backend-goods-none.html",
    "backend-batch-add.html",
    "backend-batch-add-line.html",
    "backend-batch-saved.html",
    "backend-not-found.html",
    "backend-json-answer.txt",
    "backend-directory-flash.html",
    "backend-save-script.html",
    "backend-save-script-refused.html",
    "backend-save-script-spaced.html",
    "backend-save-script-spaced-refused.html",
    "backend-batch-script.html",
    "backend-batch-script-refused.html",
    "backend-script-top-redirect.html",
    "error-500.html",
    "backend-firewall-refused.html",
    "backend-rate-limited.html",
    "supplier-login.html",
    "supplier-login-wrong.html",
    "supplier-login-ok.txt",
    "supplier-no-session.html",
    "supplier-home.html",
    "supplier-catalog.html",
    "supplier-catalog-main-open.html",
    "supplier-catalog-sub.html",
    "supplier-catalog-main-close.html",
    "version-page.html",
    "demo-goods.html",
    "demo-goods-row.html",
    "demo-goods-message.html",
    "demo-goods-option.html",
};

// substr clamps to the string's length, so an `s` shorter than the prefix just compares unequal
// instead of throwing.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Read in binary mode so the bytes arrive unchanged. Only a failure to open gives nullopt; an
// empty file gives an empty string.
std::optional<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Pages of the systems being imitated end their lines with CR LF; the data
// files are kept with plain LF so that editors cannot mix the two.
std::string with_crlf(const std::string& text) {
  // Every CR already present is dropped before each LF gets one, so "a\r\nb" and "a\nb" both come
  // out as "a\r\nb", and a lone CR vanishes. The reserve assumes about one line break per 16
  // bytes.
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Keys are replaced in the order given. The search resumes after the inserted value, so a value
// that contains its own marker is not expanded again. A later key can still expand markers inside
// an earlier key's value: {a: "{{b}}"}, {b: "x"} turns "{{a}}" into "x".
std::string render(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    const std::string marker = "{{" + key + "}}";
    std::size_t pos = 0;
    while ((pos = text.find(marker, pos)) != std::string::npos) {
      text.replace(pos, marker.size(), value);
      pos += value.size();
    }
  }
  return text;
}

// Returns -1 for any character that is not a hex digit, which form_unescape uses to leave a
// malformed escape alone.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded: "+" is a space, "%XX" a byte; a "%"
// without two hex digits after it stays as it is.
std::string form_unescape(std::string_view s) {
  // Example: "a+b%41%zz" becomes "a bA%zz". The pair after a valid "%" is consumed by the extra `i
  // += 2`.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Empty parts are skipped, so "a=1&&b" gives two fields, and "b" gets an empty value. Only the
// first "=" splits, so "k=a=b" has the value "a=b". Repeated names are kept in order. The loop
// runs while pos <= size so that the last part is read; after it, pos becomes size + 1 and the
// loop ends.
Fields form_decode(std::string_view body) {
  Fields fields;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view part = body.substr(pos, amp - pos);
    if (!part.empty()) {
      std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) {
        fields.emplace_back(form_unescape(part), std::string());
      } else {
        fields.emplace_back(form_unescape(part.substr(0, eq)), form_unescape(part.substr(eq + 1)));
      }
    }
    pos = amp + 1;
  }
  return fields;
}

// Returns the first field with this name. nullopt means the field is absent, which is distinct
// from a field that is present but empty.
std::optional<std::string> field(const Fields& fields, std::string_view name) {
  for (const auto& [n, v] : fields) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// Only the four characters below are replaced; every other byte, including non-ASCII bytes, is
// copied as it is.
std::string html_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does
// not start one.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  // Lead bytes C0, C1 and F5 to FF are refused at once. After decoding, the `min` check refuses
  // overlong forms, and the surrogate and U+10FFFF checks refuse values outside Unicode scalars.
  // Example: E4 B8 AD decodes to 0x4E2D and gives 3; E0 80 80 decodes to 0, which is below 0x800,
  // and gives 0.
  unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t n;
  unsigned min;
  unsigned cp;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    min = 0x80;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    min = 0x800;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    min = 0x10000;
    cp = c & 0x07;
  } else
    return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// A JSON string; bytes that are not UTF-8 become U+FFFD (the *_hex fields
// keep such bytes exactly).
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n == 1) {
      char c = s[i];
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned char>(c));
            out += buffer;
          } else {
            out += c;
          }
      }
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

// Returns a quoted JSON string of lowercase hex, two digits per byte. For example, "A\n" gives
// "\"410a\"".
std::string hex_of(std::string_view s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return "\"" + out + "\"";
}

// Always returns at least one part. "" gives {""}, "a||b" gives {"a", "", "b"}, and a trailing
// separator gives a trailing empty part.
std::vector<std::string> split(std::string_view s, char separator) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  for (;;) {
    std::size_t next = s.find(separator, pos);
    parts.emplace_back(s.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return parts;
}

// Data lines: no comments, no blank lines, no CR.
std::vector<std::string> data_lines(const std::string& text) {
  // Only one trailing CR is stripped per line, and a line counts as a comment only when "#" is its
  // very first character.
  std::vector<std::string> lines;
  for (std::string line : split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The length test skips most headers before the lowercase copy; the name match is
// case-insensitive, the cookie-name match is not. Leading spaces are trimmed from each cookie
// pair. The first matching cookie in header order wins. When nothing matches, an empty string is
// returned, and the session maps, which are keyed by random_hex(32) tokens, then find nothing.
std::string cookie_value(const HttpRequestIn& request, std::string_view name) {
  for (const auto& [n, v] : request.headers) {
    if (n.size() != 6) continue;
    std::string lower = n;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower != "cookie") continue;
    for (const std::string& part : split(v, ';')) {
      std::string_view p = part;
      while (!p.empty() && p.front() == ' ') p.remove_prefix(1);
      std::size_t eq = p.find('=');
      if (eq != std::string_view::npos && p.substr(0, eq) == name) return std::string(p.substr(eq + 1));
    }
  }
  return {};
}

std::optional<std::string> gzip_bytes(const std::string& bytes) {
  // A windowBits of 15 + 16 makes zlib write a gzip header and trailer instead of the zlib
  // wrapper.
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  // deflateBound plus some slack is enough for all the output, so a single deflate call with
  // Z_FINISH must reach Z_STREAM_END. Any other result is treated as failure.
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int r = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (r != Z_STREAM_END) return std::nullopt;
  return out;
}

// Reads the Linux /proc link to this program. If that fails, an empty path is returned, and
// resolve_data_dir's last fallback then becomes a relative path.
fs::path executable_dir() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

// Order of preference: the option, then a non-empty environment variable, then the source data
// directory fixed at build time (if it exists), and last the share directory beside the
// executable's parent.
std::string resolve_data_dir(const std::string& option) {
  if (!option.empty()) return option;
  if (const char* env = std::getenv("KORVANI_DEMO_SHOP_DATA"); env && *env) return env;
#ifdef KORVANI_DEMO_SHOP_SOURCE_DATA
  if (fs::is_directory(KORVANI_DEMO_SHOP_SOURCE_DATA)) return KORVANI_DEMO_SHOP_SOURCE_DATA;
#endif
  return (executable_dir() / ".." / "share" / "korvani-dock" / "demo-shop").string();
}

// Pages are keyed by file name and stored with CRLF line ends. load() stops at the first file it
// cannot read and records its path in `missing`. operator[] uses at(), so asking for a name load()
// never read throws std::out_of_range.
struct Templates {
  std::map<std::string, std::string> pages;
  std::string missing;  // the first file that could not be read

  bool load(const std::string& dir) {
    for (const char* name : kTemplates) {
      auto text = read_whole_file(fs::path(dir) / name);
      if (!text) {
        missing = (fs::path(dir) / name).string();
        return false;
      }
      pages[name] = with_crlf(*text);
    }
    return true;
  }
  const std::string& operator[](const std::string& name) const { return pages.at(name); }
};

// The entries are an ordered list: a sub-entry belongs to the nearest main entry before it.
// build_catalog_page, drop_directory and catalog_directories all rely on that order.
struct CatalogEntry {
  bool main = false;
  std::string id;
  std::string name;  // as the page writes it
  std::string color;
};

// Each main entry opens a block, the sub-entries that follow go inside it, and the block is closed
// before the next main entry and at the end. Sub-entries that come before any main entry are
// written with no enclosing block. A main entry with no color gets #333333.
std::string build_catalog_page(const Templates& t, const std::vector<CatalogEntry>& entries) {
  std::string body;
  bool open = false;
  for (const CatalogEntry& e : entries) {
    if (e.main) {
      if (open) body += t["supplier-catalog-main-close.html"];
      body += render(t["supplier-catalog-main-open.html"],
                     {{"id", e.id}, {"color", e.color.empty() ? "#333333" : e.color}, {"name", e.name}});
      open = true;
    } else {
      body += render(t["supplier-catalog-sub.html"], {{"id", e.id}, {"name", e.name}});
    }
  }
  if (open) body += t["supplier-catalog-main-close.html"];
  // The catalog goes in last: the generated one may be many megabytes.
  const std::string& page = t["supplier-catalog.html"];
  std::size_t at = page.find("{{catalog}}");
  if (at == std::string::npos) return page + body;
  // 11 is the length of "{{catalog}}". Splicing the body in once avoids render()'s search through
  // a possibly huge body.
  return page.substr(0, at) + body + page.substr(at + 11);
}

// Main ids run 1000001, 1000002, and so on. Sub ids run on from 10000000 across all mains. Example
// with (2, 2): 1000001, 10000000, 10000001, 1000002, 10000002, 10000003. The color is colors[i %
// 5], so the first main gets the second color. Negative counts reserve and make nothing.
std::vector<CatalogEntry> generated_entries(int main_count, int subs_each) {
  static const char* const colors[] = {"#FF6600", "#0066CC", "#CC0000", "#009933", "#663399"};
  std::vector<CatalogEntry> entries;
  entries.reserve(static_cast<std::size_t>(std::max(0, main_count)) * (1 + std::max(0, subs_each)));
  long long sub_id = 10000000;
  for (int i = 1; i <= main_count; ++i) {
    entries.push_back({true, std::to_string(1000000 + i), "目录" + std::to_string(i), colors[i % 5]});
    for (int j = 1; j <= subs_each; ++j) {
      entries.push_back(
          {false, std::to_string(sub_id++), "子目录" + std::to_string(i) + "-" + std::to_string(j), ""});
    }
  }
  return entries;
}

// Line format is kind|id|name[|color]. Any kind other than "main" counts as a sub-directory, and
// lines with fewer than three fields are skipped.
std::vector<CatalogEntry> parse_catalog(const std::string& text) {
  std::vector<CatalogEntry> entries;
  for (const std::string& line : data_lines(text)) {
    auto parts = split(line, '|');
    if (parts.size() < 3) continue;
    CatalogEntry e;
    e.main = parts[0] == "main";
    e.id = parts[1];
    e.name = parts[2];
    if (parts.size() > 3) e.color = parts[3];
    entries.push_back(std::move(e));
  }
  return entries;
}

// `seen` counts every request whose path matched the rule's suffix, including the ones the rule
// skipped.
struct FaultState {
  FaultRule rule;
  int seen = 0;
};

// `role` is matched by platform_id(): "supplier" is given the supplier server's port on the
// platform list, and every other role is given the unreachable port.
struct Platform {
  std::string role;
  std::string id;
  std::string name;
  std::string status;
};

// A message that a redirected save leaves for the next directory page.
struct Flash {
  std::string message;
  bool ok = false;
};

// Created at log-in. `key` is a second random value, shown on goods query pages, that batch_save
// expects back as signStr.
struct BackendSession {
  std::string user;
  std::string key;                     // the batch docking key issued to this session
  std::optional<Flash> flash{};        // for the next directory page
  std::optional<Flash> batch_flash{};  // for the next batch-adding page
  std::int64_t last_used_ms = 0;       // by the shop's clock
};

}  // namespace

// Holds all the shop's state; the members above stop_mutex, and those after it, are read and
// written only while `mutex` is held.
struct DemoShop::Impl {
  Options options;
  std::string data_dir;
  Templates templates;
  HttpServer backend;
  HttpServer supplier;
  // Bound by start() but never listened on, so connections to unreachable_port are refused.
  int unreachable_fd = -1;
  int unreachable_port = 0;

  mutable std::mutex mutex;
  std::vector<Directory> directories;
  // remove_directory leaves ids in here, so fresh_directory_id never reuses the id of a removed
  // directory.
  std::unordered_set<std::string> used_ids;  // every directory id ever handed out, never handed out again
  // Every batch save attempt, accepted or refused, in arrival order.
  std::vector<BatchSave> batch_saves;
  // Directory id mapped to the goods ids docked into it, in the order first docked, with no
  // duplicates.
  std::map<std::string, std::vector<std::string>> docked;
  // Kept to at most max_recorded_requests (but at least one), oldest dropped first.
  std::deque<ReceivedRequest> requests;
  std::uint64_t recorded_total = 0;  // requests ever recorded, so that a record can be found again
  // Checked in the order added; the first rule whose window covers the request wins.
  std::vector<FaultState> faults;
  LoggedOutStyle logged_out_style = LoggedOutStyle::redirect;
  SaveStyle save_style = SaveStyle::page;
  BatchStyle batch_style = BatchStyle::page;
  int latency_ms = 0;
  int kbps = 0;
  bool goods_paging_broken = false;
  std::function<void(const std::string& path)> write_acted_hook;
  // Body bytes of every answer on /admin/ paths, counted before any truncation or drop mode is
  // applied.
  std::uint64_t admin_answer_bytes = 0;
  // Latency sleeps wait on this, not on the state mutex, and stop() ends them.
  std::mutex stop_mutex;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::map<std::string, BackendSession> backend_sessions;
  int session_renewals = 0;  // each renewal's Max-Age one more, so that every one moves the expiry
  std::map<std::string, std::int64_t> supplier_sessions;  // token -> last used, by the shop's clock
  std::function<std::int64_t()> clock;

  // A test clock set with set_clock replaces the steady clock. Values are only compared as
  // differences, never as wall time.
  std::int64_t now_ms() const {
    if (clock) return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  // A session idle longer than the limit has ended; one still alive is used
  // now. `last_used` is the session's own.
  bool idle_ended(std::int64_t& last_used) const {
    const std::int64_t now = now_ms();
    if (options.session_idle_limit_ms > 0 && now - last_used > options.session_idle_limit_ms) return true;
    last_used = now;
    return false;
  }
  // Starts with the demo account; set_supplier_account adds accounts or replaces passwords.
  std::map<std::string, std::string> supplier_accounts{
      {DemoShop::supplier_user, DemoShop::supplier_password}};
  std::string catalog_page;
  // Filled only from catalog entries, and never trimmed when a directory is dropped; `dropped`
  // hides those instead.
  std::map<std::string, std::string> catalog_subs;  // sub-directory id -> name, for generated goods
  std::vector<CatalogEntry> catalog_entries;        // what the catalog page was built from
  bool catalog_known = false;                       // false once the page was given whole
  std::map<std::string, std::vector<Goods>> goods;  // set from data or by a test
  // Goods taken off sale, by directory, in the order taken off: kept so
  // that they can be put on sale again with the same ids.
  std::map<std::string, std::vector<Goods>> withdrawn;
  std::set<std::string> dropped;  // supplier directories dropped, main and sub
  std::vector<Platform> platforms;
  std::optional<std::string> version_page;
  std::optional<std::string> download;
  std::optional<std::string> download_gzipped;
  std::optional<std::string> download_signature;
  // Seeded from std::random_device, so tokens, keys and directory ids differ on every run.
  std::mt19937_64 random{std::random_device{}()};
  std::string load_error;  // why the data could not be loaded, empty when it was

  // 16 divides 2^64, so `random() % 16` picks each digit evenly.
  std::string random_hex(std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) out += digits[random() % 16];
    return out;
  }

  // Draws until the id is not in used_ids, which also covers removed directories.
  std::string fresh_directory_id() {
    for (;;) {
      std::string id = random_hex(8);
      if (!used_ids.count(id)) return id;
    }
  }

  // Returns a reference into `directories`; the next push_back can invalidate it, so callers copy
  // the id before adding more.
  const Directory& add_directory(Directory d) {
    used_ids.insert(d.id);
    directories.push_back(std::move(d));
    return directories.back();
  }

  const Directory* find_directory(const std::string& id) const {
    for (const Directory& d : directories) {
      if (d.id == id) return &d;
    }
    return nullptr;
  }

  // Returns the id of the first platform with this role, or an empty string if there is none.
  std::string platform_id(const std::string& role) const {
    for (const Platform& p : platforms) {
      if (p.role == role) return p.id;
    }
    return {};
  }

  bool load_data(std::string& error);
  std::uint64_t record(const std::string& side, const HttpRequestIn& request);
  void note_latency(std::uint64_t number, int ms);
  // The record of the request being answered, while it is still kept.
  ReceivedRequest* answering();
  // Set by handle() just before respond(), under the state mutex, so answering() always refers to
  // the request now being answered.
  std::uint64_t answering_number = 0;
  bool sleep_unless_stopped(int ms);
  const FaultRule* take_fault(const std::string& path);
  HttpAnswer handle(const HttpRequestIn& request, bool backend_port);
  HttpAnswer respond(const HttpRequestIn& request, bool backend_port);
  HttpAnswer route_backend(const HttpRequestIn& request, bool expired);
  HttpAnswer route_admin(const HttpRequestIn& request, const std::string& page, BackendSession& session);
  HttpAnswer route_supplier(const HttpRequestIn& request, bool expired);
  HttpAnswer logged_out(const std::string& page);
  HttpAnswer html(std::string body, int status = 200) const;
  HttpAnswer json(int code, const std::string& message, bool escaped = false) const;
  HttpAnswer status_page(const FaultRule& rule) const;
  // `request` given: a write refused in the redirect styles leaves its
  // message for the page it moves on to, in the request's session.
  HttpAnswer refusal(const std::string& path, const HttpRequestIn* request = nullptr);
  HttpAnswer redirect(const std::string& location) const;
  // The message a redirected write left for the page it moved on to, shown
  // once.
  std::string take_flash(std::optional<Flash>& flash) {
    if (!flash) return {};
    std::string shown =
        render(templates["backend-directory-flash.html"],
               {{"class", flash->ok ? "tip" : "tip error"}, {"message", html_escape(flash->message)}});
    flash.reset();
    return shown;
  }
  HttpAnswer save_directory(const Fields& fields, BackendSession& session);
  HttpAnswer goods_query(const Fields& fields, const BackendSession& session);
  HttpAnswer batch_save(const Fields& fields, BackendSession& session);
  HttpAnswer serve_download(const HttpRequestIn& request);
  // A write's answer, once the write acted: the hook's turn comes first.
  HttpAnswer acted(const HttpRequestIn& request, HttpAnswer answer) const {
    if (write_acted_hook) write_acted_hook(request.path);
    return answer;
  }
  // The goods a directory lists; none once it is dropped.
  std::vector<Goods> goods_of(const std::string& sub_id) const {
    return dropped.count(sub_id) ? std::vector<Goods>{} : listed_goods(sub_id);
  }
  // The same, dropped or not: the goods it had.
  std::vector<Goods> listed_goods(const std::string& sub_id) const;
  // A sub-directory whose goods can be added or taken off.
  bool sub_on_sale(const std::string& id) const {
    // A sub-directory is on sale if it has stored goods or is a catalog sub-directory, and it has
    // not been dropped.
    return !dropped.count(id) && (goods.count(id) > 0 || catalog_subs.count(id) > 0);
  }
  // A directory's or goods' name on the back end's pages: HTML-escaped, or
  // as stored by a back end that writes names raw.
  std::string shown_name(const std::string& name) const {
    return options.html_escaping ? html_escape(name) : name;
  }
  std::vector<std::string> add_goods(const std::string& sub_id, int count,
                                     std::optional<std::size_t> position);
  std::vector<std::string> withdraw_goods(const std::string& sub_id, int count,
                                          std::optional<std::size_t> position);
  std::vector<std::string> relist_goods(const std::string& sub_id, const std::vector<std::string>& ids);
  // What a drop took away: the directory's name as the catalog page wrote
  // it (empty for one known only by its goods) and how many sub-directories
  // went with it. Nothing when the id names no directory still there.
  struct Dropped {
    std::string name;
    bool main = false;
    std::size_t subs = 0;
  };
  std::optional<Dropped> drop_directory(const std::string& id);
  HttpAnswer goods_control(const HttpRequestIn& request);
  std::string goods_control_message(const Fields& fields);
  std::string state_json() const;
  // Shared by all directories, so the numbers in new ids run on across directories and can leave
  // gaps within one.
  int new_goods_made = 0;  // goods put on sale while the shop runs, for their names and ids
};

bool DemoShop::Impl::load_data(std::string& error) {
  // Templates are read first; without them no page can be served, so nothing else is loaded.
  data_dir = resolve_data_dir(options.data_dir);
  if (!templates.load(data_dir)) {
    error = "missing data file " + templates.missing;
    return false;
  }
  auto platforms_text = read_whole_file(fs::path(data_dir) / "backend-platforms.txt");
  auto directories_text = read_whole_file(fs::path(data_dir) / "backend-directories.txt");
  auto goods_text = read_whole_file(fs::path(data_dir) / "goods-default.txt");
  if (!platforms_text || !directories_text || !goods_text) {
    error = "missing back-end or goods data in " + data_dir;
    return false;
  }
  platforms.clear();
  // Line format is role|id|name|status; lines with fewer than four fields are ignored.
  for (const std::string& line : data_lines(*platforms_text)) {
    auto parts = split(line, '|');
    if (parts.size() >= 4) platforms.push_back({parts[0], parts[1], parts[2], parts[3]});
  }
  directories.clear();
  used_ids.clear();
  for (const std::string& line : data_lines(*directories_text)) {
    auto parts = split(line, '|');
    if (parts.size() >= 3) add_directory({parts[0], parts[1], parts[2]});
  }
  std::string group_id;
  // Made-up directories come in groups of 100: the 1st, 101st, 201st and so on are top level
  // (parent "0"), and the 99 after each one are its children.
  for (int i = 1; i <= options.existing_directories; ++i) {
    const bool top = (i - 1) % 100 == 0;
    const Directory& d =
        add_directory({fresh_directory_id(), "已有目录" + std::to_string(i), top ? "0" : group_id});
    if (top) group_id = d.id;
  }
  logged_out_style = options.logged_out_style;
  save_style = options.save_style;
  batch_style = options.batch_style;
  latency_ms = std::max(0, options.latency_ms);
  kbps = std::max(0, options.kbps);
  goods.clear();
  // Line format is dir|id|name. A line with only a directory id still creates an empty list, so
  // that directory is known to have no goods. Lines with an empty goods id add nothing.
  for (const std::string& line : data_lines(*goods_text)) {
    auto parts = split(line, '|');
    auto& list = goods[parts[0]];
    if (parts.size() >= 3 && !parts[1].empty()) list.push_back({parts[1], parts[2]});
  }

  std::vector<CatalogEntry> entries;
  // Generated entries win over the catalog file whenever a count above zero is given.
  if (options.generated_directories > 0) {
    entries = generated_entries(options.generated_directories, options.generated_subs_each);
  } else {
    fs::path file = options.catalog;
    // A relative catalog path is looked up in the data directory first, and otherwise relative to
    // the working directory.
    if (file.is_relative() && fs::exists(fs::path(data_dir) / file)) file = fs::path(data_dir) / file;
    auto text = read_whole_file(file);
    if (!text) {
      error = "cannot read the catalog " + file.string();
      return false;
    }
    if (ends_with(file.string(), ".html") || ends_with(file.string(), ".htm")) {
      catalog_page = *text;  // a whole page, served byte for byte
    } else {
      entries = parse_catalog(*text);
    }
  }
  // When the catalog was a whole page, `entries` is empty and catalog_page is not, so the page is
  // not rebuilt and catalog_known stays false. An empty catalog file still gives a built, empty
  // page.
  if (!entries.empty() || catalog_page.empty()) {
    catalog_page = build_catalog_page(templates, entries);
    for (const CatalogEntry& e : entries) {
      if (!e.main) catalog_subs[e.id] = e.name;
    }
    catalog_entries = std::move(entries);
    catalog_known = true;
  }
  if (!options.release_file.empty()) {
    download = read_whole_file(options.release_file);
    if (!download) {
      error = "cannot read the release " + options.release_file;
      return false;
    }
    // Without its signature the release is still offered: the tool is to
    // refuse it, and that is worth trying too.
    download_signature = read_whole_file(options.release_file + ".sig");
  }
  return true;
}

std::uint64_t DemoShop::Impl::record(const std::string& side, const HttpRequestIn& request) {
  // The record is made before any latency sleep, so a request shows in requests() while it is
  // still being delayed.
  requests.push_back({side, request.method, request.target, request.path, request.header_text, request.body});
  while (requests.size() > std::max<std::size_t>(options.max_recorded_requests, 1)) requests.pop_front();
  // Returns the request's number in the sequence of every request ever recorded. Example: with a
  // limit of 3, after five records the deque holds numbers 2, 3 and 4, and the first kept is 5 - 3
  // = 2.
  return recorded_total++;
}

void DemoShop::Impl::note_latency(std::uint64_t number, int ms) {
  // A number below `first` belongs to a record evicted while its request slept, so its latency is
  // dropped.
  const std::uint64_t first = recorded_total - requests.size();
  if (number >= first) requests[static_cast<std::size_t>(number - first)].latency_ms = ms;
}

ReceivedRequest* DemoShop::Impl::answering() {
  const std::uint64_t first = recorded_total - requests.size();
  // Returns nullptr when the record was evicted or the list was cleared. After clear_requests,
  // `first` equals recorded_total, so every earlier number falls outside the range.
  if (answering_number < first || answering_number >= recorded_total) return nullptr;
  return &requests[static_cast<std::size_t>(answering_number - first)];
}

bool DemoShop::Impl::sleep_unless_stopped(int ms) {
  std::unique_lock<std::mutex> lock(stop_mutex);
  // The predicate is checked before waiting, so a stop already requested returns false at once.
  // True means the full time passed with no stop.
  return !stop_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping; });
}

// Example: with skip 2 and times 1, the first two matching requests pass, the third gets the
// fault, and later ones pass again. A negative `times` faults every request after the skipped
// ones. Rules after the one returned do not count this request.
const FaultRule* DemoShop::Impl::take_fault(const std::string& path) {
  for (FaultState& f : faults) {
    if (!ends_with(path, f.rule.path_suffix)) continue;
    int n = f.seen++;
    if (n < f.rule.skip) continue;
    if (f.rule.times >= 0 && n >= f.rule.skip + f.rule.times) continue;
    return &f.rule;
  }
  return nullptr;
}

// Content-Type must stay at index 0, because json() and the supplier log-in overwrite headers[0].
HttpAnswer DemoShop::Impl::html(std::string body, int status) const {
  HttpAnswer a;
  a.status = status;
  a.headers = {{"Content-Type", kHtml}, {"Cache-Control", "no-cache"}};
  a.body = std::move(body);
  return a;
}

namespace {

// Every character beyond ASCII as a \u escape (two for one beyond the
// basic plane), as PHP's json_encode writes text by default.
std::string json_escaped(const std::string& utf8) {
  std::string out;
  auto unit = [&](unsigned long u) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "\\u%04lx", u & 0xFFFF);
    out += buffer;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    unsigned long cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += extra + 1;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

}  // namespace

HttpAnswer DemoShop::Impl::refusal(const std::string& path, const HttpRequestIn* request) {
  // A refused goods query always gets the same error page, whatever the styles are; only the two
  // writes follow save_style and batch_style.
  if (ends_with(path, "platFormDirGoodsDataQuery.html"))
    return html(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" /></head><body>"
        "<div class=\"tip error\">获取平台商品失败：连接对接平台超时，请稍后再试。</div></body></html>");
  const std::string message = "系统繁忙，操作失败";
  const bool batch = ends_with(path, "batchSaveGoodAndDirectory.html");
  const bool redirected = batch ? batch_style == BatchStyle::redirect : save_style == SaveStyle::redirect;
  // The redirect styles need the request in order to find the session. Without it (as on the
  // supplier port), the answer falls through to the forms below, which for a redirect style is the
  // HTML error page.
  if (redirected && request) {
    auto session = backend_sessions.find(cookie_value(*request, kSessionCookie));
    if (session != backend_sessions.end())
      (batch ? session->second.batch_flash : session->second.flash) = Flash{message, false};
    return redirect(batch ? "batchAddGoods.html" : "initadd.html");
  }
  // The batch write has no escaped-JSON style, so only directory saves reach the json_escaped
  // branch.
  if ((batch && batch_style == BatchStyle::json) || (!batch && save_style == SaveStyle::json))
    return json(1, message);
  if (!batch && save_style == SaveStyle::json_escaped) return json(1, message, true);
  return html(
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" /></head><body>"
      "<div class=\"tip error\">" +
      message + "</div></body></html>");
}

HttpAnswer DemoShop::Impl::status_page(const FaultRule& rule) const {
  // A body set on the rule replaces the stock page for its status. Statuses without a page of
  // their own share the 500 page but keep their own code.
  if (!rule.body.empty()) return html(rule.body, rule.status);
  switch (rule.status) {
    case 403:
      return html(templates["backend-firewall-refused.html"], 403);
    case 404:
      return html(templates["backend-not-found.html"], 404);
    case 429:
      return html(templates["backend-rate-limited.html"], 429);
    default:
      return html(templates["error-500.html"], rule.status);
  }
}

HttpAnswer DemoShop::Impl::json(int code, const std::string& message, bool escaped) const {
  std::string body =
      render(templates["backend-json-answer.txt"],
             {{"code", std::to_string(code)}, {"message", escaped ? json_escaped(message) : message}});
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
  HttpAnswer a = html(std::move(body));
  a.headers[0].second = "application/json;charset=UTF-8";
  return a;
}

HttpAnswer DemoShop::Impl::redirect(const std::string& location) const {
  // The location is put into the link without escaping; every caller shown passes a fixed relative
  // or absolute path.
  HttpAnswer a = html("<html><body><a href=\"" + location + "\">" + location + "</a></body></html>", 302);
  a.headers.emplace_back("Location", location);
  return a;
}

HttpAnswer DemoShop::Impl::handle(const HttpRequestIn& request, bool backend_port) {
  std::unique_lock<std::mutex> lock(mutex);
  const bool updates = backend_port && starts_with(request.path, "/updates/");
  const std::uint64_t number = record(!backend_port ? "supplier" : updates ? "updates" : "backend", request);
  // Only the back end's pages and the supplier are far away; the update
  // channel and the shop's state page stay near.
  const bool far = !backend_port || starts_with(request.path, "/admin/");
  const int latency = far ? latency_ms : 0;
  const int rate = far ? kbps : 0;
  if (latency > 0) {
    // Without the state lock, so that the requests of other connections
    // sleep side by side, as they would on a far server.
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    // When stop() ends the sleep, the connection is dropped instead of answered, so stop() need
    // not wait for sleeping requests.
    if (!sleep_unless_stopped(latency)) {
      HttpAnswer a;
      a.mode = HttpAnswer::Mode::drop;
      return a;
    }
    const auto slept = std::chrono::steady_clock::now() - start;
    // The lock is taken again before anything is touched. State may have changed during the sleep,
    // and note_latency copes with its record having been evicted.
    lock.lock();
    note_latency(number,
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slept).count()));
  }
  answering_number = number;
  HttpAnswer answer = respond(request, backend_port);
  // A rate of zero is still set, so an answer is never left with an earlier limit.
  answer.kbps = rate;
  if (backend_port && starts_with(request.path, "/admin/")) admin_answer_bytes += answer.body.size();
  return answer;
}

// Order of checks: the session-check hop, then taking a fault rule, then marking the record, then
// faults that replace the answer. Only then does normal routing run, and delay, stall and truncate
// alter the routed answer.
HttpAnswer DemoShop::Impl::respond(const HttpRequestIn& request, bool backend_port) {
  // The chain's hop is no page of its own: faults meant for a path leave it be.
  if (backend_port && request.path == kSessionCheck) return redirect("/admin/index.html");
  const FaultRule* rule = take_fault(request.path);
  const Fault fault = rule ? rule->fault : Fault::none;
  if (ReceivedRequest* r = answering()) {
    r->fault = fault;
    r->fault_status = fault == Fault::status ? rule->status : 0;
  }
  if (fault == Fault::status_500) return html(templates["error-500.html"], 500);
  if (fault == Fault::status || fault == Fault::redirect_chain) {
    // With acted_first, the real handler runs and its answer is thrown away, so the write takes
    // effect even though the client only sees the status page.
    if (fault == Fault::status && rule->acted_first)
      (void)(backend_port ? route_backend(request, false) : route_supplier(request, false));
    if (fault == Fault::status) return status_page(*rule);
    // The chain either goes to /admin/, which shows the log-in form, or goes through the
    // session-check hop on to /admin/index.html. Ending the session first makes a later request
    // find no session too.
    if (rule->ends_session && backend_port) backend_sessions.erase(cookie_value(request, kSessionCookie));
    return redirect(rule->to_root ? "/admin/" : kSessionCheck);
  }
  if (fault == Fault::refused) return refusal(request.path, backend_port ? &request : nullptr);
  if (fault == Fault::answer) return html(rule->body);
  if (fault == Fault::drop) {
    HttpAnswer a;
    a.mode = HttpAnswer::Mode::drop;
    return a;
  }
  const bool expired = fault == Fault::expired_session;
  // A session that expired stays expired: the main page asked next must say
  // so too, as a real back end's would.
  if (expired && backend_port) backend_sessions.erase(cookie_value(request, kSessionCookie));
  // With an expired fault, routing shows the logged-out answer even when the cookie named a live
  // session.
  HttpAnswer answer = backend_port ? route_backend(request, expired) : route_supplier(request, expired);
  switch (fault) {
    case Fault::delay:
      answer.delay_ms = rule->delay_ms;
      break;
    case Fault::stall:
      answer.mode = HttpAnswer::Mode::stall;
      answer.stall_ms = rule->stall_ms;
      break;
    case Fault::truncated:
      answer.mode = HttpAnswer::Mode::truncate;
      break;
    default:
      break;
  }
  return answer;
}

HttpAnswer DemoShop::Impl::logged_out(const std::string& page) {
  // Relative addresses, as the real back end writes them, from wherever the
  // asked page lies below /admin/.
  std::string up;
  // One "../" for each slash in the page path below /admin/. For example, "directory/initadd.html"
  // gives "../index.html", and "main.html" gives "index.html".
  for (char c : page) {
    if (c == '/') up += "../";
  }
  switch (logged_out_style) {
    case LoggedOutStyle::redirect:
      return redirect(up + "index.html");
    case LoggedOutStyle::login_form:
      return html(render(templates["backend-login.html"], {{"base", up},
                                                           {"message", ""},
                                                           {"demo_user", DemoShop::backend_user},
                                                           {"demo_password", DemoShop::backend_password}}));
    case LoggedOutStyle::script_redirect:
      return html(render(templates["backend-script-redirect.html"], {{"target", up + "index.html"}}));
    case LoggedOutStyle::script_top:
      return html(render(templates["backend-script-top-redirect.html"], {{"target", up + "index.html"}}));
    case LoggedOutStyle::json:
      return json(-1, "请先登录");
    case LoggedOutStyle::empty_page:
      return html("");
  }
  // Reached only for a value outside the listed styles.
  return redirect(up + "index.html");
}

HttpAnswer DemoShop::Impl::route_backend(const HttpRequestIn& request, bool expired) {
  const std::string& path = request.path;
  // The update, state and demo goods paths below need no session and are handled before any
  // session lookup.
  if (path == "/" || path == "/admin") return redirect("/admin/index.html");
  if (path == "/demo/state") {
    HttpAnswer a;
    a.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    a.body = state_json();
    return a;
  }
  if (path == "/demo/goods") return goods_control(request);
  if (path == "/updates/version.html") {
    std::string page = version_page
                           ? *version_page
                           : render(templates["version-page.html"],
                                    {{"version", options.version},
                                     {"download_url", "http://127.0.0.1:" + std::to_string(backend.port()) +
                                                          "/updates/korvani-dock"}});
    return html(page);
  }
  if (path == "/updates/korvani-dock") return serve_download(request);
  if (path == "/updates/korvani-dock.sig") {
    if (!download_signature) return html(templates["backend-not-found.html"], 404);
    HttpAnswer a;
    a.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    a.body = *download_signature;
    return a;
  }
  if (!starts_with(path, "/admin/")) return html(templates["backend-not-found.html"], 404);

  // 7 is the length of "/admin/", so page is the part after it, for example
  // "directory/initadd.html".
  const std::string page = path.substr(7);
  auto login_page = [&](const std::string& message) {
    return html(render(templates["backend-login.html"], {{"base", ""},
                                                         {"message", message},
                                                         {"demo_user", DemoShop::backend_user},
                                                         {"demo_password", DemoShop::backend_password}}));
  };
  // The root shows the log-in form too, as back ends that send every
  // request without a session there do.
  if (page == "index.html" || page.empty()) return login_page("");
  if (starts_with(page, "js/") || starts_with(page, "css/")) {
    // The script and style files the pages name; their content plays no part.
    HttpAnswer a;
    a.headers = {{"Content-Type", ends_with(page, ".css") ? "text/css" : "application/javascript"}};
    a.body = "/* demo */\r\n";
    return a;
  }
  if (page == "login.html") {
    if (request.method != "POST") return login_page("");
    Fields fields = form_decode(request.body);
    // A missing field counts as empty, which does not equal the demo credentials.
    if (field(fields, "username").value_or("") != DemoShop::backend_user ||
        field(fields, "password").value_or("") != DemoShop::backend_password) {
      return login_page("用户名或密码错误");
    }
    std::string token = random_hex(32);
    // The batch key is drawn apart from the session token, so a client must read it from the goods
    // query page.
    backend_sessions[token] = {DemoShop::backend_user, random_hex(32), std::nullopt, std::nullopt, now_ms()};
    HttpAnswer a = redirect("main.html");
    a.headers.emplace_back("Set-Cookie",
                           std::string(kSessionCookie) + "=" + token + "; Path=/admin/; HttpOnly");
    return a;
  }
  if (page == "logout.html") {
    backend_sessions.erase(cookie_value(request, kSessionCookie));
    HttpAnswer a = redirect("index.html");
    a.headers.emplace_back("Set-Cookie",
                           std::string(kSessionCookie) + "=; Path=/admin/; Max-Age=0; HttpOnly");
    return a;
  }
  auto session = backend_sessions.find(cookie_value(request, kSessionCookie));
  // An idle session is erased here, so even a request with no fault must log in again.
  if (session != backend_sessions.end() && idle_ended(session->second.last_used_ms)) {
    backend_sessions.erase(session);
    session = backend_sessions.end();
  }
  if (expired || session == backend_sessions.end()) return logged_out(page);
  HttpAnswer answer = route_admin(request, page, session->second);
  if (options.session_renewal) {
    // Example: the first renewal sends Max-Age=86401 and the next 86402, so every renewal changes
    // the cookie.
    answer.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + session->first +
                                                  "; Path=/admin/; Max-Age=" +
                                                  std::to_string(86400 + ++session_renewals) + "; HttpOnly");
  }
  return answer;
}

HttpAnswer DemoShop::Impl::route_admin(const HttpRequestIn& request, const std::string& page,
                                       BackendSession& session) {
  // Any page not listed here gets the back end's 404 page, even with a valid session.
  if (page == "main.html") return html(render(templates["backend-home.html"], {{"user", session.user}}));
  if (page == "platform/platformserList.html") {
    std::string rows;
    int number = 0;
    for (const Platform& p : platforms) {
      // The supplier row points at the live supplier server; every other platform points at the
      // closed port, so docking with it fails to connect.
      int port = p.role == "supplier" ? supplier.port() : unreachable_port;
      rows += render(templates["backend-platform-row.html"], {{"number", std::to_string(++number)},
                                                              {"host", "127.0.0.1:" + std::to_string(port)},
                                                              {"name", p.name},
                                                              {"status", p.status},
                                                              {"id", p.id}});
    }
    return html(render(templates["backend-platform-list.html"], {{"rows", rows}}));
  }
  if (page == "directory/saveDirectory.html")
    return acted(request, save_directory(form_decode(request.body), session));
  if (page == "directory/initadd.html") {
    std::string options_text;
    for (const Directory& d : directories) {
      // Names go through shown_name, so set_html_escaping decides whether a name with markup
      // reaches the page raw.
      options_text +=
          render(templates["backend-directory-option.html"], {{"id", d.id}, {"name", shown_name(d.name)}});
    }
    return html(render(templates["backend-directory-add.html"],
                       {{"flash", take_flash(session.flash)}, {"options", options_text}}));
  }
  if (page == "platform/platFormDirGoodsDataQuery.html")
    return goods_query(form_decode(request.body), session);
  if (page == "platform/batchAddGoods.html") {
    std::string lines;
    for (const Directory& d : directories) {
      lines += render(templates["backend-batch-add-line.html"], {{"id", d.id}, {"name", shown_name(d.name)}});
    }
    return html(render(templates["backend-batch-add.html"],
                       {{"flash", take_flash(session.batch_flash)}, {"dirs", lines}}));
  }
  if (page == "platform/batchSaveGoodAndDirectory.html")
    return acted(request, batch_save(form_decode(request.body), session));
  return html(templates["backend-not-found.html"], 404);
}

HttpAnswer DemoShop::Impl::save_directory(const Fields& fields, BackendSession& session) {
  // A missing parentId means "0", a top-level directory.
  const std::string title = field(fields, "title").value_or("");
  const std::string parent = field(fields, "parentId").value_or("0");
  std::string message = "添加成功";
  // A title of only spaces and tabs is refused like an empty one.
  if (title.find_first_not_of(" \t") == std::string::npos) {
    message = "标题不能为空";
  } else if (parent != "0" && !find_directory(parent)) {
    message = "上级目录不存在";
  } else {
    add_directory({fresh_directory_id(), title, parent, true});
    // took_effect is set only when a directory was really added, so a test can tell an accepted
    // save from a refused one in the record.
    if (ReceivedRequest* r = answering()) r->took_effect = true;
  }
  // Whether the save succeeded is read back from the message, so the success text must stay the
  // one set on the first line.
  const bool ok = message == "添加成功";
  switch (save_style) {
    case SaveStyle::page:
      break;
    case SaveStyle::script:
      return html(render(templates[ok ? "backend-save-script.html" : "backend-save-script-refused.html"],
                         {{"message", message}}));
    case SaveStyle::script_spaced:
      return html(render(
          templates[ok ? "backend-save-script-spaced.html" : "backend-save-script-spaced-refused.html"],
          {{"message", message}}));
    case SaveStyle::redirect:
      session.flash = Flash{message, ok};
      return redirect("initadd.html");
    case SaveStyle::json:
      return json(ok ? 0 : 1, message);
    case SaveStyle::json_escaped:
      return json(ok ? 0 : 1, message, true);
  }
  return ok ? html(templates["backend-directory-saved.html"])
            : html(render(templates["backend-directory-refused.html"], {{"message", message}}));
}

// Stored goods (from data, set_goods or earlier changes) win over generated ones. A catalog
// sub-directory with no stored list gets three goods named by the rule: sub "10000000" gives ids
// "1000000001" to "1000000003". Unknown ids list nothing.
std::vector<Goods> DemoShop::Impl::listed_goods(const std::string& sub_id) const {
  if (auto it = goods.find(sub_id); it != goods.end()) return it->second;
  auto sub = catalog_subs.find(sub_id);
  if (sub == catalog_subs.end()) return {};
  std::vector<Goods> made;
  for (int k = 1; k <= 3; ++k) {
    std::string n = std::to_string(k);
    made.push_back({sub_id + "0" + n, "商品" + n});
  }
  return made;
}

std::vector<std::string> DemoShop::Impl::add_goods(const std::string& sub_id, int count,
                                                   std::optional<std::size_t> position) {
  // Generated goods exist only as a rule until the directory gets goods of
  // its own: they stay in front of the new ones.
  if (dropped.count(sub_id)) return {};
  // The list is copied with any generated goods in it, and writing it back below makes those goods
  // the directory's stored list.
  std::vector<Goods> list = goods_of(sub_id);
  // A goods id names one article on the whole platform, for good: it is
  // never handed out again, also after the goods it named are gone (taken
  // off sale, or their directory dropped).
  std::set<std::string> taken;
  for (const auto* lists : {&goods, &withdrawn})
    for (const auto& [dir, listed] : *lists)
      for (const Goods& g : listed) taken.insert(g.id);
  for (const auto& [dir, name] : catalog_subs)
    for (const Goods& g : listed_goods(dir)) taken.insert(g.id);
  std::vector<std::string> ids;
  std::vector<Goods> made;
  while (static_cast<int>(made.size()) < count) {
    const int n = ++new_goods_made;
    // The number is padded to three digits after a "9": n = 7 gives "<sub>9007" and n = 120 gives
    // "<sub>9120". An id already taken is skipped, and the counter is not reused.
    std::string id = sub_id + "9" + std::string(n < 100 ? (n < 10 ? "00" : "0") : "") + std::to_string(n);
    if (taken.count(id)) continue;
    ids.push_back(id);
    made.push_back({std::move(id), "新商品" + std::to_string(n)});
  }
  // A position past the end, or none at all, appends. Position 0 puts the new goods first.
  const std::size_t at = std::min(position.value_or(list.size()), list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), made.begin(), made.end());
  goods[sub_id] = std::move(list);
  return ids;
}

std::vector<std::string> DemoShop::Impl::withdraw_goods(const std::string& sub_id, int count,
                                                        std::optional<std::size_t> position) {
  std::vector<Goods> list = goods_of(sub_id);
  // The count is clamped to the list's size, so a negative count takes nothing and a large one
  // takes everything.
  const auto n = static_cast<std::size_t>(
      std::clamp(static_cast<long long>(count), 0LL, static_cast<long long>(list.size())));
  // With no position, goods are taken from the end. Example: with five goods and count 2, goods 3
  // and 4 go. With position 4 and count 2, `to` is clamped to 5 and only one goes.
  const std::size_t from = position ? std::min(*position, list.size()) : list.size() - n;
  const std::size_t to = std::min(list.size(), from + n);
  // Nothing to take: an unknown directory must not become one with an
  // empty list of its own.
  if (from >= to) return {};
  std::vector<std::string> ids;
  // Created only after the empty case above has returned, and appended in the order the goods were
  // taken off.
  auto& off = withdrawn[sub_id];
  for (std::size_t i = from; i < to; ++i) {
    ids.push_back(list[i].id);
    off.push_back(list[i]);
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(from),
             list.begin() + static_cast<std::ptrdiff_t>(to));
  goods[sub_id] = std::move(list);
  return ids;
}

std::vector<std::string> DemoShop::Impl::relist_goods(const std::string& sub_id,
                                                      const std::vector<std::string>& ids) {
  auto off = withdrawn.find(sub_id);
  if (dropped.count(sub_id) || off == withdrawn.end()) return {};
  std::vector<Goods> list = goods_of(sub_id);
  std::vector<std::string> back;
  // Goods come back at the end of the list, not at their old place. Ids never withdrawn from this
  // directory are ignored.
  for (const std::string& id : ids) {
    auto taken =
        std::find_if(off->second.begin(), off->second.end(), [&](const Goods& g) { return g.id == id; });
    if (taken == off->second.end()) continue;
    // Listed again already (by set_goods): once on a list is all a goods gets.
    if (std::none_of(list.begin(), list.end(), [&](const Goods& g) { return g.id == id; })) {
      list.push_back(*taken);
      back.push_back(id);
    }
    // A withdrawn entry is used up once it is found, even when the goods were already listed
    // again.
    off->second.erase(taken);
  }
  if (!back.empty()) goods[sub_id] = std::move(list);
  return back;
}

std::optional<DemoShop::Impl::Dropped> DemoShop::Impl::drop_directory(const std::string& id) {
  // Dropping twice is refused, so a repeat gives no second message.
  if (dropped.count(id)) return std::nullopt;
  auto at = std::find_if(catalog_entries.begin(), catalog_entries.end(),
                         [&](const CatalogEntry& e) { return e.id == id; });
  // Without built entries (for example after set_catalog_page), only a directory known by its
  // goods or as a catalog sub can be dropped, and the page is left as it is.
  if (!catalog_known || at == catalog_entries.end()) {
    if (!goods.count(id) && !catalog_subs.count(id)) return std::nullopt;
    dropped.insert(id);
    return Dropped{};
  }
  auto end = std::next(at);
  if (at->main) {
    while (end != catalog_entries.end() && !end->main) ++end;
  }
  // Example: with entries M1, S1, S2, M2, dropping M1 stops `end` at M2; the distance is 3, so 2
  // sub-directories go with it.
  Dropped what{at->name, at->main, at->main ? static_cast<std::size_t>(std::distance(at, end)) - 1 : 0};
  for (auto e = at; e != end; ++e) dropped.insert(e->id);
  catalog_entries.erase(at, end);
  // Built again from what is left, in the page's own shape, so that the
  // catalog still reads whole: no open list or division left behind.
  catalog_page = build_catalog_page(templates, catalog_entries);
  return what;
}

namespace {

// A count typed on the goods page: 1 to 1000, nothing else.
std::optional<int> typed_count(const std::string& text) {
  // At most four digits, so stoi cannot overflow. "0005" counts as 5, and "0" is refused by the
  // range check.
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int count = std::stoi(text);
  if (count < 1 || count > 1000) return std::nullopt;
  return count;
}

std::string joined(const std::vector<std::string>& ids) {
  std::string list;
  // Each id is escaped on its own, and ", " is put between them.
  for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + html_escape(id);
  return list;
}

}  // namespace

// What one press on the goods page did, as a line for the page. Ids typed
// into the form go into the page escaped; names stand as the catalog page
// writes them (HTML already).
std::string DemoShop::Impl::goods_control_message(const Fields& fields) {
  const std::string chosen = field(fields, "directoryId").value_or("");
  // A form without "do" counts as an add.
  const std::string action = field(fields, "do").value_or("add");
  auto say = [&](bool ok, const std::string& text) {
    return render(templates["demo-goods-message.html"], {{"class", ok ? "ok" : "error"}, {"message", text}});
  };
  const std::string shown_id = html_escape(chosen);
  if (action == "drop") {
    // A drop takes a main or a sub-directory; add and withdraw below need a sub-directory still on
    // sale.
    if (chosen.empty()) return say(false, "请选一个目录");
    const auto what = drop_directory(chosen);
    if (!what) return say(false, "没有ID为" + shown_id + "的目录（或已删除），请选一个目录");
    std::string text = std::string("已删除") +
                       (what->main           ? "主目录"
                        : what->name.empty() ? "目录"
                                             : "子目录") +
                       shown_id;
    if (!what->name.empty()) text += "（" + what->name + "）";
    if (what->subs > 0) text += "及其" + std::to_string(what->subs) + "个子目录";
    return say(true, text + "，卡盟目录页不再列出");
  }
  if (action != "add" && action != "withdraw") return say(false, "不认识的操作：" + html_escape(action));
  if (!sub_on_sale(chosen)) {
    return say(false, chosen.empty() ? "请选一个子目录"
                                     : "没有ID为" + shown_id + "的子目录（或已删除），请选一个子目录");
  }
  // The count is checked only after the directory, so a wrong directory is reported first.
  const std::optional<int> count = typed_count(field(fields, "count").value_or(""));
  if (action == "withdraw") {
    if (!count) return say(false, "下架个数要在1到1000之间");
    const auto ids = withdraw_goods(chosen, *count, std::nullopt);
    if (ids.empty()) return say(false, "子目录" + shown_id + "没有在售的商品，没有下架任何商品");
    return say(true,
               "已从子目录" + shown_id + "下架" + std::to_string(ids.size()) + "个商品：" + joined(ids));
  }
  if (!count) return say(false, "新商品个数要在1到1000之间");
  // Only "start" puts the new goods first; any other value, or none, appends them.
  const bool first = field(fields, "position").value_or("end") == "start";
  const auto ids = add_goods(chosen, *count, first ? std::optional<std::size_t>(0) : std::nullopt);
  return say(true,
             "已给子目录" + shown_id + "上架" + std::to_string(ids.size()) + "个新商品：" + joined(ids));
}

// A page for people trying an update run by hand: pick a sub-directory, say
// how many new goods, and where the supplier lists them; or take goods off
// sale, or drop a directory.
HttpAnswer DemoShop::Impl::goods_control(const HttpRequestIn& request) {
  std::string message;
  std::string chosen;
  // The message is built before the lists, so the counts shown already include this press.
  if (request.method == "POST") {
    const Fields fields = form_decode(request.body);
    chosen = field(fields, "directoryId").value_or("");
    message = goods_control_message(fields);
  }
  std::string rows;
  std::string sub_options;
  std::string dir_options;
  // Lists only catalog_entries, so with a catalog given as a whole page the lists show whatever
  // entries were last built, or none.
  for (const CatalogEntry& e : catalog_entries) {
    const std::string id = html_escape(e.id);
    const std::string count = std::to_string(goods_of(e.id).size());
    const bool picked = e.id == chosen;
    auto option = [&](const std::string& label) {
      return render(templates["demo-goods-option.html"],
                    {{"id", id}, {"selected", picked ? " selected=\"selected\"" : ""}, {"label", label}});
    };
    if (e.main) {
      dir_options += option("主目录 " + id + " " + e.name);
      continue;
    }
    rows += render(
        templates["demo-goods-row.html"],
        {{"id", id}, {"name", e.name}, {"count", count}, {"checked", picked ? " checked=\"checked\"" : ""}});
    sub_options += option(id + " " + e.name + "（" + count + "个商品）");
    dir_options += option("　子目录 " + id + " " + e.name);
  }
  return html(render(
      templates["demo-goods.html"],
      {{"message", message}, {"rows", rows}, {"sub_options", sub_options}, {"dir_options", dir_options}}));
}

HttpAnswer DemoShop::Impl::goods_query(const Fields& fields, const BackendSession& session) {
  // An empty value, non-digits or more than six digits give the fallback; any other value is
  // clamped to [low, high].
  auto number = [&](const char* name, int fallback, int low, int high) {
    std::string text = field(fields, name).value_or("");
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
      return fallback;
    return std::clamp(std::stoi(text), low, high);
  };
  // With paging broken, every query gets page 1, whatever nowPage asks for.
  const int now_page = goods_paging_broken ? 1 : number("nowPage", 1, 1, 999999);
  const int every_page = number("everyPage", 20, 1, 100);
  std::vector<Goods> list;
  // Only the supplier platform's id yields goods; another platform, or an unknown directory, gets
  // the "none" page.
  if (field(fields, "platFormId").value_or("") == platform_id("supplier")) {
    list = goods_of(field(fields, "directoryId").value_or(""));
  }
  const std::size_t total = list.size();
  // There is always at least one page. Example: 45 goods at 20 per page gives 3 pages, and page 3
  // shows goods 40 to 44. A page past the last shows the "none" item but still reports the page
  // asked for.
  const std::size_t pages = std::max<std::size_t>(1, (total + every_page - 1) / every_page);
  std::string items;
  const std::size_t first = static_cast<std::size_t>(now_page - 1) * every_page;
  for (std::size_t i = first; i < total && i < first + every_page; ++i) {
    items += render(templates["backend-goods-item.html"],
                    {{"id", list[i].id}, {"name", shown_name(list[i].name)}, {"price", "1.00"}});
  }
  if (items.empty()) items = templates["backend-goods-none.html"];
  return html(render(templates["backend-goods-query.html"], {{"goods", items},
                                                             {"key", session.key},
                                                             {"total", std::to_string(total)},
                                                             {"page", std::to_string(now_page)},
                                                             {"pages", std::to_string(pages)}}));
}

HttpAnswer DemoShop::Impl::batch_save(const Fields& fields, BackendSession& session) {
  BatchSave save;
  save.sign = field(fields, "signStr").value_or("");
  for (const std::string& id : split(field(fields, "goodIds").value_or(""), ',')) {
    if (!id.empty()) save.good_ids.push_back(id);
  }
  save.dir_id = field(fields, "goodDirs").value_or("");
  // The key must be non-empty and equal to this session's key; a key from another session is
  // refused.
  save.key_ok = !save.sign.empty() && save.sign == session.key;

  std::string message;
  if (!save.key_ok) {
    message = "批量对接秘钥错误";
  } else if (!find_directory(save.dir_id)) {
    message = "请选择要对接的目录";
  } else if (save.good_ids.empty()) {
    message = "请选择要对接的商品";
  } else {
    auto& into = docked[save.dir_id];
    for (const std::string& id : save.good_ids) {
      // A goods id already docked into the directory is not added a second time.
      if (std::find(into.begin(), into.end(), id) == into.end()) into.push_back(id);
    }
    save.accepted = true;
    if (ReceivedRequest* r = answering()) r->took_effect = true;
    message = "对接成功";
  }
  // Recorded whatever the outcome, with key_ok and accepted telling them apart.
  batch_saves.push_back(save);
  switch (batch_style) {
    case BatchStyle::page:
      break;
    case BatchStyle::json:
      return json(save.accepted ? 0 : 1, message);
    case BatchStyle::script:
      return html(
          render(templates[save.accepted ? "backend-batch-script.html" : "backend-batch-script-refused.html"],
                 {{"message", message}}));
    case BatchStyle::redirect:
      session.batch_flash = Flash{message, save.accepted};
      return redirect("batchAddGoods.html");
  }
  return html(render(templates["backend-batch-saved.html"], {{"message", message}}));
}

HttpAnswer DemoShop::Impl::serve_download(const HttpRequestIn& request) {
  if (!download) return html(templates["backend-not-found.html"], 404);
  // When a gzipped copy exists, ranges and lengths refer to the compressed bytes.
  const std::string& bytes = download_gzipped ? *download_gzipped : *download;
  HttpAnswer a;
  a.headers = {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}};
  if (download_gzipped) a.headers.emplace_back("Content-Encoding", "gzip");

  std::string range = request.header("Range");
  std::size_t from = 0;
  std::size_t to = bytes.size();  // one past the last
  bool ranged = false;
  if (starts_with(range, "bytes=")) {
    std::string byte_range = range.substr(6);
    std::size_t dash = byte_range.find('-');
    std::string first = byte_range.substr(0, dash);
    std::string last = dash == std::string::npos ? "" : byte_range.substr(dash + 1);
    // Fewer than 19 digits keeps stoull within its range.
    auto digits = [](const std::string& s) {
      return !s.empty() && s.size() < 19 && s.find_first_not_of("0123456789") == std::string::npos;
    };
    // Only "bytes=A-B" and "bytes=A-" are honored. A suffix range such as "bytes=-500", or
    // anything malformed, gets the whole body with status 200. Example with 100 bytes:
    // "bytes=10-19" gives 206 with "bytes 10-19/100", and "bytes=150-" gives 416.
    if (dash != std::string::npos && digits(first) && (last.empty() || digits(last))) {
      from = std::stoull(first);
      // An end past the last byte is cut down to the last byte.
      if (!last.empty()) to = std::min<std::size_t>(to, std::stoull(last) + 1);
      ranged = true;
      if (from >= bytes.size() || from >= to) {
        a.status = 416;
        a.headers.emplace_back("Content-Range", "bytes */" + std::to_string(bytes.size()));
        return a;
      }
    }
  }
  if (ranged) {
    a.status = 206;
    a.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(to - 1) +
                                                "/" + std::to_string(bytes.size()));
    a.body = bytes.substr(from, to - from);
  } else {
    a.body = bytes;
  }
  return a;
}

HttpAnswer DemoShop::Impl::route_supplier(const HttpRequestIn& request, bool expired) {
  const std::string& path = request.path;
  if (path == "/" || path == "/index.htm") return html(templates["supplier-home.html"]);
  if (path == "/frontLogin.htm") {
    if (request.method != "POST") return html(templates["supplier-login.html"]);
    Fields fields = form_decode(request.body);
    // An unknown user and a wrong password get the same page.
    auto account = supplier_accounts.find(field(fields, "userName").value_or(""));
    if (account == supplier_accounts.end() || account->second != field(fields, "password").value_or("")) {
      return html(templates["supplier-login-wrong.html"]);
    }
    std::string token = random_hex(32);
    supplier_sessions[token] = now_ms();
    HttpAnswer a = html(templates["supplier-login-ok.txt"]);
    a.headers[0].second = "application/json;charset=UTF-8";
    a.headers.emplace_back("Set-Cookie", std::string(kSupplierCookie) + "=" + token + "; Path=/; HttpOnly");
    return a;
  }
  // Only the catalog needs a supplier session; the other supplier pages answer anyone.
  if (path == "/front/inter/dirList.htm") {
    auto session = supplier_sessions.find(cookie_value(request, kSupplierCookie));
    if (session != supplier_sessions.end() && idle_ended(session->second)) {
      supplier_sessions.erase(session);
      session = supplier_sessions.end();
    }
    if (expired || session == supplier_sessions.end()) {
      return html(templates["supplier-no-session.html"]);
    }
    return html(catalog_page);
  }
  return html(templates["backend-not-found.html"], 404);
}

// Written by hand in a fixed shape: directories, batch saves, docked goods (in map order) and
// recorded requests. Names and bodies also carry a hex copy, because json_string replaces bytes
// that are not UTF-8.
std::string DemoShop::Impl::state_json() const {
  std::string out = "{\n  \"directories\": [";
  for (std::size_t i = 0; i < directories.size(); ++i) {
    const Directory& d = directories[i];
    out += std::string(i ? "," : "") + "\n    {\"id\": " + json_string(d.id) +
           ", \"name\": " + json_string(d.name) + ", \"name_hex\": " + hex_of(d.name) +
           ", \"parent_id\": " + json_string(d.parent_id) + "}";
  }
  out += "\n  ],\n  \"batch_saves\": [";
  for (std::size_t i = 0; i < batch_saves.size(); ++i) {
    const BatchSave& s = batch_saves[i];
    std::string ids;
    for (std::size_t k = 0; k < s.good_ids.size(); ++k) ids += (k ? ", " : "") + json_string(s.good_ids[k]);
    out += std::string(i ? "," : "") + "\n    {\"sign\": " + json_string(s.sign) + ", \"good_ids\": [" + ids +
           "], \"dir_id\": " + json_string(s.dir_id) + ", \"key_ok\": " + (s.key_ok ? "true" : "false") + "}";
  }
  out += "\n  ],\n  \"goods_docked\": {";
  bool first = true;
  for (const auto& [dir, ids] : docked) {
    std::string list;
    for (std::size_t k = 0; k < ids.size(); ++k) list += (k ? ", " : "") + json_string(ids[k]);
    out += std::string(first ? "" : ",") + "\n    " + json_string(dir) + ": [" + list + "]";
    first = false;
  }
  out += "\n  },\n  \"requests\": [";
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const ReceivedRequest& r = requests[i];
    out += std::string(i ? "," : "") + "\n    {\"side\": " + json_string(r.side) +
           ", \"method\": " + json_string(r.method) + ", \"target\": " + json_string(r.target) +
           ", \"path\": " + json_string(r.path) + ", \"header_text\": " + json_string(r.header_text) +
           ", \"body\": " + json_string(r.body) + ", \"body_hex\": " + hex_of(r.body) + "}";
  }
  out += "\n  ]\n}\n";
  return out;
}

// The data is read here rather than in start(), so that what a test sets
// before starting the shop is not overwritten.
DemoShop::DemoShop(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  // A load failure is kept in load_error, and start() reports it.
  impl_->load_data(impl_->load_error);
}

// stop() copes with a shop that never started, so destruction is always allowed.
DemoShop::~DemoShop() { stop(); }

bool DemoShop::start() {
  Impl& s = *impl_;
  // Only the back end is checked; a half-started shop has already been stopped by the failure
  // paths below.
  if (s.backend.running()) return true;
  {
    std::lock_guard<std::mutex> lock(s.stop_mutex);
    // Reset before anything else, so that sleeps after a restart wait their full time.
    s.stopping = false;
  }
  if (!s.load_error.empty()) {
    std::fprintf(stderr, "demo shop: %s\n", s.load_error.c_str());
    return false;
  }
  // A port held bound but never listened on: connecting to it is refused,
  // and nothing else can take it while the shop runs.
  s.unreachable_fd = net::tcp_socket();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Port 0 in the address lets the kernel choose a port, and getsockname reads back which one it
  // chose.
  if (s.unreachable_fd < 0 ||
      ::bind(net::as_socket(s.unreachable_fd), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(net::as_socket(s.unreachable_fd), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "demo shop: cannot reserve a closed loopback port\n");
    // stop() closes the socket and stops any server already started, so a failed start leaves
    // nothing running.
    stop();
    return false;
  }
  s.unreachable_port = ntohs(address.sin_port);

  if (!s.backend.start(s.options.backend_port, [&s](const HttpRequestIn& r) { return s.handle(r, true); })) {
    std::fprintf(stderr, "demo shop: cannot listen on 127.0.0.1:%d\n", s.options.backend_port);
    stop();
    return false;
  }
  if (!s.supplier.start(s.options.supplier_port,
                        [&s](const HttpRequestIn& r) { return s.handle(r, false); })) {
    std::fprintf(stderr, "demo shop: cannot listen on 127.0.0.1:%d\n", s.options.supplier_port);
    stop();
    return false;
  }
  return true;
}

void DemoShop::stop() {
  {
    std::lock_guard<std::mutex> lock(impl_->stop_mutex);
    impl_->stopping = true;
  }
  impl_->stop_cv.notify_all();
  impl_->backend.stop();
  impl_->supplier.stop();
  if (impl_->unreachable_fd >= 0) {
    net::close_socket(impl_->unreachable_fd);
    impl_->unreachable_fd = -1;
  }
}

int DemoShop::backend_port() const { return impl_->backend.port(); }
int DemoShop::supplier_port() const { return impl_->supplier.port(); }
std::string DemoShop::backend_root() const {
  return "http://127.0.0.1:" + std::to_string(backend_port()) + "/admin/";
}
std::string DemoShop::backend_entry_url() const { return backend_root() + "index.html"; }
std::string DemoShop::supplier_host() const { return "127.0.0.1:" + std::to_string(supplier_port()); }
std::string DemoShop::version_page_url() const {
  return "http://127.0.0.1:" + std::to_string(backend_port()) + "/updates/version.html";
}
std::string DemoShop::download_url() const {
  return "http://127.0.0.1:" + std::to_string(backend_port()) + "/updates/korvani-dock";
}
std::string DemoShop::unreachable_host() const {
  return "127.0.0.1:" + std::to_string(impl_->unreachable_port);
}

std::string DemoShop::platform_id() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->platform_id("supplier");
}
std::string DemoShop::unreachable_platform_id() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->platform_id("unreachable");
}

// Adds an account or replaces its password; the demo account stays unless it is replaced.
void DemoShop::set_supplier_account(const std::string& user, const std::string& password) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->supplier_accounts[user] = password;
}

std::vector<Directory> DemoShop::directories() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->directories;
}
std::vector<BatchSave> DemoShop::batch_saves() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->batch_saves;
}
std::vector<std::string> DemoShop::goods_docked(const std::string& dir_id) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->docked.find(dir_id);
  return it == impl_->docked.end() ? std::vector<std::string>{} : it->second;
}
std::uint64_t DemoShop::backend_answer_bytes() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->admin_answer_bytes;
}
// A copy, so it stays valid while the shop keeps answering.
std::vector<ReceivedRequest> DemoShop::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return {impl_->requests.begin(), impl_->requests.end()};
}
// recorded_total is not reset, so requests still being answered no longer find their records and
// leave them alone.
void DemoShop::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->requests.clear();
}
std::string DemoShop::state_json() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->state_json();
}

void DemoShop::add_fault(const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // The count starts at zero, so `skip` counts from the next matching request.
  impl_->faults.push_back({rule, 0});
}
void DemoShop::clear_faults() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.clear();
}
void DemoShop::set_logged_out_style(LoggedOutStyle style) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->logged_out_style = style;
}
void DemoShop::set_save_style(SaveStyle style) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->save_style = style;
}
void DemoShop::set_batch_style(BatchStyle style) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->batch_style = style;
}
void DemoShop::set_latency_ms(int ms) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->latency_ms = std::max(0, ms);
}
void DemoShop::set_kbps(int kbps) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->kbps = std::max(0, kbps);
}
// Every back-end client must log in again; supplier sessions are kept.
void DemoShop::expire_backend_sessions() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->backend_sessions.clear();
}
void DemoShop::set_session_renewal(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->options.session_renewal = on;
}
void DemoShop::set_write_acted_hook(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->write_acted_hook = std::move(hook);
}
void DemoShop::set_html_escaping(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.html_escaping = on;
}
void DemoShop::set_session_idle_limit_ms(int ms) {
  std::lock_guard lock(impl_->mutex);
  impl_->options.session_idle_limit_ms = ms;
}

void DemoShop::set_clock(std::function<std::int64_t()> now_ms) {
  std::lock_guard lock(impl_->mutex);
  impl_->clock = std::move(now_ms);
}

void DemoShop::expire_supplier_sessions() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->supplier_sessions.clear();
}
// catalog_known becomes false, so drops after this do not touch the page and catalog_directories()
// returns nothing.
void DemoShop::set_catalog_page(const std::string& page_utf8) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->catalog_page = page_utf8;
  impl_->catalog_known = false;
}
std::string DemoShop::catalog_page() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->catalog_page;
}
// Replaces the directory's whole list; a stored list wins over generated goods.
void DemoShop::set_goods(const std::string& supplier_dir_id, const std::vector<Goods>& goods) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->goods[supplier_dir_id] = goods;
}
std::vector<std::string> DemoShop::add_goods(const std::string& supplier_dir_id, int count,
                                             std::optional<std::size_t> position) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->add_goods(supplier_dir_id, count, position);
}
std::vector<std::string> DemoShop::withdraw_goods(const std::string& supplier_dir_id, int count,
                                                  std::optional<std::size_t> position) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->withdraw_goods(supplier_dir_id, count, position);
}
std::vector<std::string> DemoShop::relist_goods(const std::string& supplier_dir_id,
                                                const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->relist_goods(supplier_dir_id, ids);
}
// What was dropped, or whether anything was, is not reported.
void DemoShop::drop_catalog_directory(const std::string& supplier_dir_id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->drop_directory(supplier_dir_id);
}
void DemoShop::set_goods_paging_broken(bool broken) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->goods_paging_broken = broken;
}
void DemoShop::set_version(const std::string& version) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->options.version = version;
  // The custom page is cleared so that the template shows the new version.
  impl_->version_page.reset();
}
void DemoShop::set_version_page(const std::string& page_utf8) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->version_page = page_utf8;
}
void DemoShop::set_download_signature(std::optional<std::string> text) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->download_signature = std::move(text);
}
bool DemoShop::download_signed() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->download_signature.has_value();
}
void DemoShop::set_download(const std::string& bytes, bool gzip) {
  std::optional<std::string> packed;
  // Compressed before the lock, so a large file does not hold up the servers. If compression
  // fails, or gzip is false, no gzipped copy is kept and the plain bytes are served.
  if (gzip) packed = gzip_bytes(bytes);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->download = bytes;
  impl_->download_gzipped = std::move(packed);
}
std::string DemoShop::add_directory(const std::string& name_utf8, const std::string& parent_id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->add_directory({impl_->fresh_directory_id(), name_utf8, parent_id}).id;
}
void DemoShop::remove_directory(const std::string& id) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto& dirs = impl_->directories;
  // The id stays in used_ids, so later directories never get it again.
  dirs.erase(std::remove_if(dirs.begin(), dirs.end(), [&](const Directory& d) { return d.id == id; }),
             dirs.end());
}

std::vector<DemoShop::CatalogDirectory> DemoShop::catalog_directories() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<CatalogDirectory> out;
  if (!impl_->catalog_known) return out;
  out.reserve(impl_->catalog_entries.size());
  std::string main_id;
  for (const CatalogEntry& e : impl_->catalog_entries) {
    if (e.main) main_id = e.id;
    // A sub-directory's parent is the last main entry before it; it is empty for mains and for
    // subs that come before any main.
    out.push_back({e.id, e.name, e.main ? std::string() : main_id});
  }
  return out;
}

std::map<std::string, std::vector<std::string>> DemoShop::goods_by_directory() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::map<std::string, std::vector<std::string>> out;
  // A directory of the catalog with goods of its own is in both maps: its
  // goods are listed once.
  auto add = [&](const std::string& sub_id) {
    if (impl_->dropped.count(sub_id)) return;
    auto [at, fresh] = out.try_emplace(sub_id);
    if (!fresh) return;
    for (const Goods& g : impl_->goods_of(sub_id)) at->second.push_back(g.id);
  };
  for (const auto& [sub_id, list] : impl_->goods) add(sub_id);
  for (const auto& [sub_id, name] : impl_->catalog_subs) add(sub_id);
  return out;
}

namespace {

// Pairs a style with its name as typed; one table per style enum drives both style_name and the
// parse functions.
template <class Style>
struct StyleName {
  Style style;
  std::string_view name;
};

constexpr StyleName<LoggedOutStyle> kLoggedOutNames[] = {{LoggedOutStyle::redirect, "redirect"},
                                                         {LoggedOutStyle::login_form, "login-form"},
                                                         {LoggedOutStyle::script_redirect, "script"},
                                                         {LoggedOutStyle::script_top, "script-top"},
                                                         {LoggedOutStyle::json, "json"},
                                                         {LoggedOutStyle::empty_page, "empty"}};
constexpr StyleName<SaveStyle> kSaveNames[] = {{SaveStyle::page, "page"},
                                               {SaveStyle::script, "script"},
                                               {SaveStyle::script_spaced, "script-spaced"},
                                               {SaveStyle::redirect, "redirect"},
                                               {SaveStyle::json, "json"},
                                               {SaveStyle::json_escaped, "json-escaped"}};
constexpr StyleName<BatchStyle> kBatchNames[] = {{BatchStyle::page, "page"},
                                                 {BatchStyle::json, "json"},
                                                 {BatchStyle::script, "script"},
                                                 {BatchStyle::redirect, "redirect"}};

// Returns an empty view for a style missing from the table.
template <class Style, std::size_t N>
std::string_view name_of(const StyleName<Style> (&names)[N], Style style) {
  for (const auto& n : names) {
    if (n.style == style) return n.name;
  }
  return {};
}

// The match is exact and case-sensitive; an unknown name gives nullopt.
template <class Style, std::size_t N>
std::optional<Style> style_named(const StyleName<Style> (&names)[N], std::string_view name) {
  for (const auto& n : names) {
    if (n.name == name) return n.style;
  }
  return std::nullopt;
}

}  // namespace

std::string_view style_name(LoggedOutStyle style) { return name_of(kLoggedOutNames, style); }
std::string_view style_name(SaveStyle style) { return name_of(kSaveNames, style); }
std::string_view style_name(BatchStyle style) { return name_of(kBatchNames, style); }
std::optional<LoggedOutStyle> parse_logged_out_style(std::string_view name) {
  return style_named(kLoggedOutNames, name);
}
std::optional<SaveStyle> parse_save_style(std::string_view name) { return style_named(kSaveNames, name); }
std::optional<BatchStyle> parse_batch_style(std::string_view name) { return style_named(kBatchNames, name); }

// Uses the default data directory; returns an empty string when any template is missing.
std::string generate_catalog_page(int main_count, int subs_each) {
  Templates templates;
  if (!templates.load(resolve_data_dir(""))) return {};
  return build_catalog_page(templates, generated_entries(main_count, subs_each));
}

}  // namespace demo_shop
