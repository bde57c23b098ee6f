/*
 * Turns a Schedule into C++ initializer text that can be pasted back as a known case, and measures
 * how big a Schedule is. to_cpp builds its text by string concatenation. Small local helpers quote
 * strings, spell booleans and enumerators, and wrap items in brace lists. Any Backend, Run or
 * ScheduledFault field equal to a default-constructed value is left out. weight adds up
 * directories, goods, hand-made directories, runs and each run's faults, changes and flags into
 * one count.
 */
#include "simulation/schedule.h"

#include <string_view>

namespace korvani::sim {

namespace {

// Only a double quote or a backslash gets a backslash in front; every other byte, UTF-8 included,
// is copied as is. For example, a"b becomes "a\"b".
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string yes(bool b) { return b ? "true" : "false"; }

// Returns the enumerator's own spelling so the printed FaultKind::name compiles. "?" can only come
// back for a value outside the cases listed.
std::string kind_name(FaultKind k) {
  switch (k) {
    case FaultKind::status_500:
      return "status_500";
    case FaultKind::drop:
      return "drop";
    case FaultKind::expired_session:
      return "expired_session";
    case FaultKind::stall:
      return "stall";
    case FaultKind::truncated:
      return "truncated";
    case FaultKind::refused:
      return "refused";
    case FaultKind::empty_page:
      return "empty_page";
    case FaultKind::firewall_page:
      return "firewall_page";
    case FaultKind::rate_limit_page:
      return "rate_limit_page";
    case FaultKind::status:
      return "status";
    case FaultKind::redirect_login:
      return "redirect_login";
    case FaultKind::redirect_root:
      return "redirect_root";
  }
  return "?";
}

std::string page_name(Page p) {
  switch (p) {
    case Page::save:
      return "save";
    case Page::directory_page:
      return "directory_page";
    case Page::goods_query:
      return "goods_query";
    case Page::batch_page:
      return "batch_page";
    case Page::batch_save:
      return "batch_save";
    case Page::main_page:
      return "main_page";
  }
  return "?";
}

// The enumerators' own names.
std::string enumerator(demo_shop::SaveStyle s) {
  // The table is indexed by the enumerator's integer value, so its order must follow the
  // declaration order of SaveStyle; the same holds for the two tables below.
  static const char* const names[] = {"page", "script", "script_spaced", "redirect", "json", "json_escaped"};
  return names[static_cast<int>(s)];
}
std::string enumerator(demo_shop::BatchStyle s) {
  static const char* const names[] = {"page", "json", "script", "redirect"};
  return names[static_cast<int>(s)];
}
std::string enumerator(demo_shop::LoggedOutStyle s) {
  static const char* const names[] = {"redirect",   "login_form", "script_redirect",
                                      "script_top", "json",       "empty_page"};
  return names[static_cast<int>(s)];
}

// Joins each(item) with ", " inside braces; an empty vector gives "{}". For example, {1, 2} with
// std::to_string gives "{1, 2}".
template <class T, class F>
std::string list(const std::vector<T>& items, F each) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + each(items[i]);
  return out + "}";
}

}  // namespace

// Fields at their defaults are left out: designated initializers in their
// order, each only when it says something.
std::string to_cpp(const Schedule& s) {
  // The catalog is always printed, even when empty, because Schedule's catalog has no default
  // member initializer.
  std::string out = "{.catalog = ";
  out += list(s.catalog, [](const MainDir& m) {
    return "{" + quoted(m.name) + ", " +
           list(m.subs,
                [](const SubDir& d) { return "{" + quoted(d.name) + ", " + std::to_string(d.goods) + "}"; }) +
           "}";
  });
  const Backend& b = s.backend;
  // Defaults are taken from a default-constructed Backend rather than written out here, so
  // changing a default in the header also changes what is left out.
  const Backend plain;
  std::vector<std::string> fields;
  if (b.save != plain.save) fields.push_back(".save = demo_shop::SaveStyle::" + enumerator(b.save));
  if (b.batch != plain.batch) fields.push_back(".batch = demo_shop::BatchStyle::" + enumerator(b.batch));
  if (b.logged_out != plain.logged_out)
    fields.push_back(".logged_out = demo_shop::LoggedOutStyle::" + enumerator(b.logged_out));
  if (b.escaping != plain.escaping) fields.push_back(".escaping = " + yes(b.escaping));
  // Each entry is printed by position as {name, under, other_supplier}, which must match
  // HandMade's member order.
  if (!b.hand_made.empty())
    fields.push_back(".hand_made = " + list(b.hand_made, [](const HandMade& h) {
                       return "{" + quoted(h.name) + ", " + std::to_string(h.under) + ", " +
                              yes(h.other_supplier) + "}";
                     }));
  // .backend is printed only if some field differs from its default; the identity lambda reuses
  // list to join the ready-made field strings.
  if (!fields.empty()) out += ",\n .backend = " + list(fields, [](const std::string& f) { return f; });
  // Runs are always printed; from the second run on, each is preceded by a line break and an
  // indent.
  out += ",\n .runs = {";
  const Run run_plain;
  for (std::size_t i = 0; i < s.runs.size(); ++i) {
    const Run& r = s.runs[i];
    // The same vector is reused for each run, so it has to be emptied first or the backend's
    // fields would leak into the run.
    fields.clear();
    if (r.goods != run_plain.goods) fields.push_back(".goods = " + yes(r.goods));
    if (!r.mains.empty())
      fields.push_back(".mains = " + list(r.mains, [](int m) { return std::to_string(m); }));
    if (r.skip != run_plain.skip) fields.push_back(".skip = " + yes(r.skip));
    if (r.relogin != run_plain.relogin) fields.push_back(".relogin = " + yes(r.relogin));
    if (!r.faults.empty())
      fields.push_back(".faults = " + list(r.faults, [](const ScheduledFault& f) {
                         // Aggregate initialization by position cannot skip a middle member, so
                         // status, acted_first and ends_session are printed all together or not at
                         // all. For example, a status fault with code 404 and the other fields at
                         // default prints {Page::save, FaultKind::status, 0, 1, 404, false, true}.
                         const ScheduledFault plain;
                         std::string extra;
                         if (f.status != plain.status || f.acted_first != plain.acted_first ||
                             f.ends_session != plain.ends_session)
                           extra = ", " + std::to_string(f.status) + ", " + yes(f.acted_first) + ", " +
                                   yes(f.ends_session);
                         return "{Page::" + page_name(f.page) + ", FaultKind::" + kind_name(f.kind) + ", " +
                                std::to_string(f.skip) + ", " + std::to_string(f.times) + extra + "}";
                       }));
    // cut_at_write is printed only together with a cut; any cut that is not close is printed as
    // stop.
    if (r.cut != Cut::none) {
      fields.push_back(std::string(".cut = Cut::") + (r.cut == Cut::close ? "close" : "stop"));
      fields.push_back(".cut_at_write = " + std::to_string(r.cut_at_write));
    }
    if (!r.changes.empty())
      fields.push_back(".changes = " + list(r.changes, [](const GoodsChange& c) {
                         return "{" + std::to_string(c.main) + ", " + std::to_string(c.sub) + ", " +
                                std::to_string(c.delta) + "}";
                       }));
    // Only true is printed, since false is the default; any journal_folder that is neither kept
    // nor moved is printed as split.
    if (r.older_journal) fields.push_back(".older_journal = true");
    if (r.journal_folder != JournalFolder::kept)
      fields.push_back(std::string(".journal_folder = JournalFolder::") +
                       (r.journal_folder == JournalFolder::moved ? "moved" : "split"));
    // A run whose fields are all at default prints as "{}", so the run still counts.
    out += (i ? ",\n          " : "") + list(fields, [](const std::string& f) { return f; });
  }
  // Closes the runs list and then the outer initializer.
  return out + "}}";
}

// Each main directory counts 1 plus its number of subs, plus each sub's goods. Each run counts 1
// plus its faults and changes, plus 1 each for a cut, an older journal and a journal folder other
// than kept. For example, one main with subs of 3 and 0 goods, plus one run with one fault, gives
// 1+2+3 + 1+1 = 8.
std::size_t weight(const Schedule& s) {
  std::size_t w = 0;
  for (const MainDir& m : s.catalog) {
    w += 1 + m.subs.size();
    for (const SubDir& d : m.subs) w += static_cast<std::size_t>(d.goods);
  }
  w += s.backend.hand_made.size();
  for (const Run& r : s.runs)
    w += 1 + r.faults.size() + r.changes.size() + (r.cut != Cut::none) + (r.older_journal ? 1 : 0) +
         (r.journal_folder != JournalFolder::kept);
  return w;
}

}  // namespace korvani::sim
