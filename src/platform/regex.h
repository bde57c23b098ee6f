#pragma once
// The regular-expression engine (PCRE2, UTF mode, JIT) behind RegexObject.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvani::platform {

// All matches of one search over a UTF-8 subject, kept as offsets into the
// subject, which the object owns.
class RegexMatches {
 public:
  std::size_t count() const;
  // Whole match (group 0) or group j of match i (both from 0); empty when the
  // group did not take part or does not exist.
  std::string_view group(std::size_t i, std::size_t j) const;

  std::string subject;
  std::size_t groups_per_match = 0;       // group 0 included
  std::vector<std::ptrdiff_t> offsets;     // start,end per group; -1 when unset
  // The search ended before the end of the subject because the engine gave
  // up (match, depth or stack limit); the matches before that point are kept.
  bool stopped_early = false;
};

// Ignores ASCII case, finds every match left to right without overlap, dot
// does not match LF (it does match CR), ^ and $ also at line breaks, \w ASCII
// only. An empty match moves the next search on by one character, as
// ECMAScript engines do. False for an invalid pattern or a subject that is not
// valid UTF-8; then `out` holds no match. A search that hits the engine's
// match or depth limit keeps the matches found so far and sets stopped_early.
// `match_limit` 0 keeps the engine's own limit; tests lower it.
bool regex_find_all(std::string_view pattern_utf8, std::string subject_utf8, RegexMatches& out,
                    std::uint32_t match_limit = 0);

// Tests make the engine give up after this many matches of every search, as
// it does at its limits on a pathological page; 0 (the default) never.
void regex_give_up_after_for_tests(std::size_t matches);

// One match of regex_for_each_match, as views into the engine's buffer that
// hold until the callback returns.
class RegexMatchView {
 public:
  RegexMatchView(std::string_view subject, const std::size_t* ovector, std::size_t groups,
                 std::size_t set_pairs)
      : subject_(subject), ovector_(ovector), groups_(groups), set_pairs_(set_pairs) {}
  // The whole match (0) or group j; empty when the group did not take part.
  std::string_view group(std::size_t j) const;
  std::size_t groups() const { return groups_; }

 private:
  std::string_view subject_;
  const std::size_t* ovector_;
  std::size_t groups_;
  std::size_t set_pairs_;
};

// The search of regex_find_all over a subject that comes in pieces, for a
// subject too big to hold whole beside the text it was made from: each call
// of `next_piece` appends the next piece (whole UTF-8 characters) to the
// string it is given and answers false once there is none left. Each match
// goes to `on_match` as soon as no later piece can change it, in the order
// and with the groups regex_find_all would give; a match that runs across
// pieces is found whole. Only the text a match may still need is kept. False
// for an invalid pattern or a piece that is not valid UTF-8 (no match from
// that piece on). A search that hits the engine's limits stops there and
// sets `stopped_early`.
bool regex_for_each_match(std::string_view pattern_utf8, const std::function<bool(std::string&)>& next_piece,
                          const std::function<void(const RegexMatchView&)>& on_match, bool& stopped_early,
                          std::uint32_t match_limit = 0);

}  // namespace korvani::platform
