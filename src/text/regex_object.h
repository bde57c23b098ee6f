#pragma once
// One search at a time: create() compiles a pattern and runs it over a text
// (ASCII case ignored, every match, the dot never matching LF), keeping the
// matches. Numbers of matches and groups count from 1. Texts go in and come
// out in the program's code page; the engine sees UTF-8.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "text/text.h"

namespace korvani {

namespace platform {
class RegexMatches;
class RegexMatchView;
}  // namespace platform

// One match handed over by RegexObject::for_each_match, valid while the
// callback runs. Texts come out in the program's code page.
class RegexMatch {
 public:
  explicit RegexMatch(const platform::RegexMatchView& view) : view_(view) {}
  Text text() const;
  // Group j from 1; empty when it did not take part.
  Text submatch(int j) const;

 private:
  const platform::RegexMatchView& view_;
};

class RegexObject {
 public:
  RegexObject();
  ~RegexObject();
  RegexObject(const RegexObject&) = delete;
  RegexObject& operator=(const RegexObject&) = delete;

  // True when the search produced a collection of matches (also an empty one).
  bool create(std::string_view pattern, std::string_view text);
  int match_count() const;
  Text match_text(int i) const;
  Text submatch(int i, int j) const;
  // The last search gave up part-way (a pattern that backtracks without
  // bound on a huge page); the matches before that point are kept.
  bool search_stopped_early() const;
  void destroy();

  // The search of create() for a text too big to hold once more in the
  // engine's encoding: the text goes to the engine piece by piece and each
  // match is handed to `on_match` as it is found, in order, instead of being
  // kept (the object then holds no matches). False as for create().
  bool for_each_match(std::string_view pattern, std::string_view text,
                      const std::function<void(const RegexMatch&)>& on_match);
  // The same for a text read part by part: `read` appends the next part to
  // its argument and answers false once there is no more. The pieces and
  // matches are those of the text read whole; only the parts not yet handed
  // to the engine are held.
  bool for_each_match(std::string_view pattern, const std::function<bool(Text&)>& read,
                      const std::function<void(const RegexMatch&)>& on_match);

 private:
  std::unique_ptr<platform::RegexMatches> matches_;
  bool stopped_early_ = false;  // of the last for_each_match
};

// Tests hand the text of for_each_match to the engine in pieces of about
// this many bytes instead of 512 KB; 0 restores that.
void regex_piece_bytes_for_tests(std::size_t bytes);

}  // namespace korvani
