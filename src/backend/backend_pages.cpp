#include "backend/backend_pages.h"

#include <string>

#include "text/regex_object.h"

namespace korvani {
namespace {

// The literals below are written in UTF-8 here and compared in the program's
// code page.
struct Words {
  Text goods_pattern = utf8_to_ansi("<a name=\"goodmessage\" id=\"(.*?)\"|temp=\"(.*?)\">批量对接</a>");
};

const Words& words() {
  static const Words w;
  return w;
}

// Every form in which the back end's page, after percent_decode, may show
// `before + name + after`: written as it is or HTML-escaped, and, when the
// name holds a "%", as the decoding of the whole page has changed it.
// Escapers differ on the apostrophe: many leave it as it is while escaping
// the double quote, others write it as a numeric reference.
std::vector<Text> marker_forms(std::string_view name, std::string_view before, std::string_view after) {
  std::vector<Text> forms;
  auto add = [&](Text marker) {
    for (const Text& f : forms)
      if (f == marker) return;
    forms.push_back(std::move(marker));
  };
  const Text escaped = html_escape(name);
  std::vector<Text> written_forms = {Text(name), escaped};
  if (name.find('\'') != std::string_view::npos) {
    for (std::string_view apostrophe : {"'", "&#039;", "&apos;"}) {
      written_forms.push_back(text_replace(escaped, "&#39;", apostrophe));
    }
  }
  for (const Text& written : written_forms) {
    Text marker = Text(before) + written + Text(after);
    if (marker.find('%') != Text::npos) add(percent_decode(ansi_to_utf8(marker)));
    add(std::move(marker));
  }
  return forms;
}

// The value of the attribute that `opener` begins nearest before the last
// marker naming `name`, up to its closing quote. Every marker starts with a
// quote, so the value never reaches past the marker.
//
// A quote and a "<" are never the second byte of a character in the code
// page, so plain byte searches for them land on character boundaries: the
// marker is searched from the end (the newest directory stands last), and
// the opener only within the tag that holds the marker, which keeps a lookup
// from scanning the whole page twice as the back end's list grows.
Text find_id_before(std::string_view page, std::string_view name, std::string_view before,
                    std::string_view after, std::string_view opener) {
  std::size_t best = std::string_view::npos;
  for (const Text& marker : marker_forms(name, before, after)) {
    const std::size_t at = page.rfind(marker);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) best = at;
  }
  if (best == std::string_view::npos) return {};
  const std::size_t tag = page.rfind('<', best);
  if (tag == std::string_view::npos) return {};
  const int open = text_find_last(page.substr(tag, best - tag), opener);
  if (open < 1) return {};
  const std::size_t start = tag + static_cast<std::size_t>(open - 1) + opener.size();
  // Between the opener and the marker lies the rest of one tag; a "<" or ">"
  // there means the opener belongs to an earlier element.
  std::string_view rest = page.substr(start, best - start);
  if (rest.find_first_of("<>") != std::string_view::npos) return {};
  Text value(rest.substr(0, rest.find('"')));
  if (value.find_first_of("\r\n") != Text::npos) return {};
  return value;
}

}  // namespace

Text find_directory_option_id(std::string_view page, std::string_view name) {
  return find_id_before(page, name, "\" >", "</option>", "<option value=\"");
}

namespace {

// Whether the page holds `opener` + id + a marker naming `name`: one element
// carrying both.
bool listed_with_id(std::string_view page, std::string_view id, std::string_view name,
                    std::string_view opener, std::string_view before, std::string_view after) {
  if (id.empty() || id.find_first_of("\"<>") != std::string_view::npos) return false;
  const Text head = Text(opener) + Text(id);
  for (const Text& marker : marker_forms(name, before, after))
    if (page.find(head + marker) != std::string_view::npos) return true;
  return false;
}

// How many elements of the page name `name`.
int count_named(std::string_view page, std::string_view name, std::string_view before,
                std::string_view after) {
  int count = 0;
  for (const Text& marker : marker_forms(name, before, after))
    for (std::size_t at = page.find(marker); at != std::string_view::npos; at = page.find(marker, at + 1))
      ++count;
  return count;
}

// Whether the tag that opens at `at` is `name` ("option", "/select"), in
// either case.
bool tag_named(std::string_view page, std::size_t at, std::string_view name) {
  if (page.size() - at < name.size() + 2) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = page[at + 1 + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  const char next = page[at + 1 + name.size()];
  return next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '/';
}

}  // namespace

bool directory_list_whole(std::string_view page) {
  // From the end back to the last option, which a list that ends has closed.
  // A "<" is never the second byte of a character, so the tags are found by
  // their bytes.
  bool closed = false;
  for (std::size_t at = page.rfind('<'); at != std::string_view::npos;
       at = at ? page.rfind('<', at - 1) : std::string_view::npos) {
    // A template that never closes its list still ends its page.
    if (tag_named(page, at, "/select") || tag_named(page, at, "/body") || tag_named(page, at, "/html"))
      closed = true;
    if (tag_named(page, at, "option")) return closed;
  }
  return false;
}

bool page_ended(std::string_view page) {
  for (std::size_t at = page.rfind('<'); at != std::string_view::npos;
       at = at ? page.rfind('<', at - 1) : std::string_view::npos)
    if (tag_named(page, at, "/body") || tag_named(page, at, "/html")) return true;
  return false;
}

bool directory_option_listed(std::string_view page, std::string_view id, std::string_view name) {
  return listed_with_id(page, id, name, "<option value=\"", "\" >", "</option>");
}

std::vector<Text> directory_option_all_ids(std::string_view page) {
  static constexpr std::string_view opener = "<option value=\"";
  std::vector<Text> ids;
  for (std::size_t at = page.find(opener); at != std::string_view::npos; at = page.find(opener, at + 1)) {
    const std::size_t from = at + opener.size();
    const std::size_t end = page.find('"', from);
    if (end == std::string_view::npos) break;
    ids.emplace_back(page.substr(from, end - from));
  }
  return ids;
}

int directory_options_named(std::string_view page, std::string_view name) {
  return count_named(page, name, "\" >", "</option>");
}

namespace {

// Each lookup finds the last element of the name; the page before that
// element is searched for the one before it.
std::vector<Text> ids_named(std::string_view page, std::string_view name,
                            Text (*find)(std::string_view, std::string_view), std::string_view opener) {
  std::vector<Text> ids;
  while (true) {
    Text id = find(page, name);
    if (id.empty()) break;
    const std::size_t at = page.rfind(Text(opener) + id + "\"");
    if (at == std::string_view::npos) break;
    ids.push_back(std::move(id));
    page = page.substr(0, at);
  }
  return ids;
}

}  // namespace

std::vector<Text> directory_option_ids(std::string_view page, std::string_view name) {
  return ids_named(page, name, find_directory_option_id, "<option value=\"");
}

Text find_batch_directory_id(std::string_view page, std::string_view name) {
  return find_id_before(page, name, "\" />----", "<br/>", "value=\"");
}

bool batch_directory_listed(std::string_view page, std::string_view id, std::string_view name) {
  return listed_with_id(page, id, name, "value=\"", "\" />----", "<br/>");
}

int batch_directories_named(std::string_view page, std::string_view name) {
  return count_named(page, name, "\" />----", "<br/>");
}

std::vector<Text> batch_directory_ids(std::string_view page, std::string_view name) {
  return ids_named(page, name, find_batch_directory_id, "value=\"");
}

GoodsPage read_goods_page(std::string_view page) {
  GoodsPage found;
  RegexObject regex;
  if (!regex.create(words().goods_pattern, page)) return found;
  found.cut_short = regex.search_stopped_early();
  const int count = regex.match_count();
  for (int i = 1; i <= count; ++i) {
    Text id = regex.submatch(i, 1);
    if (!id.empty()) {
      found.good_ids.push_back(std::move(id));
    } else if (regex.match_text(i).rfind('<', 0) != 0) {
      // Only the link sets the key: a goods entry with an empty id must not
      // wipe a key found earlier.
      found.has_key = true;
      found.key = regex.submatch(i, 2);
    }
  }
  regex.destroy();
  return found;
}

}  // namespace korvani
