#include "text/regex_object.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/codepage.h"
#include "platform/find_byte.h"
#include "platform/regex.h"

namespace korvani {

namespace {

// ASCII reads the same in the code page and in UTF-8; most of a page is
// ASCII, and most captured ids and keys are, so they skip the converter.
bool plain_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return c != '\0' && static_cast<unsigned char>(c) < 0x80; });
}

std::string to_engine(std::string_view text) {
  if (plain_ascii(text)) return std::string(text);
  return platform::codepage_to_utf8(text);
}

Text from_engine(std::string_view utf8) {
  if (plain_ascii(utf8)) return Text(utf8);
  return platform::utf8_to_codepage(utf8);
}

// Pieces of about this many bytes go to the engine at a time.
constexpr std::size_t kPieceBytes = 512 << 10;
std::atomic<std::size_t> piece_bytes{kPieceBytes};

// A byte no multi-byte character of the code page holds: trail bytes are
// 0x40-0x7E and 0x80-0xFE, a four-byte character's second and fourth bytes
// digits, its third 0x81 or above. Nor does the converter take it into a
// malformed sequence, which only ever runs on over bytes of those shapes.
bool stands_alone(unsigned char b) { return b < 0x30 || (b > 0x39 && b < 0x40); }

// Just after the first byte of `text` at or after `from` that is a
// character of its own: a byte that stands alone ("<", ">", a quote, a
// blank, a line feed), or an ASCII byte after an ASCII byte (only the first
// of two may be a trail byte). Both sides of a cut there convert as they
// would together. npos when no such byte comes. `from` is at least 1.
std::size_t cut_after(std::string_view text, std::size_t from) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  for (std::size_t i = from; i < text.size(); ++i) {
    if (byte(i) < 0x80 && (stands_alone(byte(i)) || byte(i - 1) < 0x80)) return i + 1;
  }
  return std::string_view::npos;
}

// The end of the next piece of `text` from `start`: after `piece_bytes`, at
// the first place it may be cut, so that a page with no line feed (a
// minified one) is cut as often as any other. The text's end when it cannot
// be cut.
std::size_t piece_end(std::string_view text, std::size_t start) {
  const std::size_t size = piece_bytes.load();
  if (text.size() - start <= size) return text.size();
  const std::size_t cut = cut_after(text, start + size);
  return cut == std::string_view::npos ? text.size() : cut;
}

// Appends a piece of code-page text to the engine's buffer.
void to_engine_buffer(std::string_view piece, std::string& buffer) {
  if (plain_ascii(piece)) {
    buffer.append(piece);
  } else {
    buffer += platform::codepage_to_utf8(piece);
  }
}

// A text ends at its first zero byte, as the converter ends it.
std::string_view before_zero(std::string_view text) {
  if (const char* zero = platform::find_byte(text.data(), text.size(), '\0')) {
    return text.substr(0, static_cast<std::size_t>(zero - text.data()));
  }
  return text;
}

}  // namespace

Text RegexMatch::text() const { return from_engine(view_.group(0)); }

Text RegexMatch::submatch(int j) const {
  if (j < 1) return {};
  return from_engine(view_.group(static_cast<std::size_t>(j)));
}

RegexObject::RegexObject() = default;
RegexObject::~RegexObject() = default;

bool RegexObject::create(std::string_view pattern, std::string_view text) {
  // The previous collection goes first, whatever the outcome of this search.
  matches_.reset();
  auto matches = std::make_unique<platform::RegexMatches>();
  if (!platform::regex_find_all(to_engine(pattern), to_engine(text), *matches)) return false;
  matches_ = std::move(matches);
  return true;
}

int RegexObject::match_count() const {
  if (!matches_) return 0;
  return static_cast<int>(matches_->count());
}

Text RegexObject::match_text(int i) const {
  if (!matches_ || i < 1) return {};
  return from_engine(matches_->group(static_cast<std::size_t>(i - 1), 0));
}

Text RegexObject::submatch(int i, int j) const {
  if (!matches_ || i < 1 || j < 1) return {};
  return from_engine(matches_->group(static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j)));
}

bool RegexObject::search_stopped_early() const { return matches_ ? matches_->stopped_early : stopped_early_; }

bool RegexObject::for_each_match(std::string_view pattern, std::string_view text,
                                 const std::function<void(const RegexMatch&)>& on_match) {
  matches_.reset();
  stopped_early_ = false;
  text = before_zero(text);
  std::size_t start = 0;
  const auto next_piece = [&](std::string& buffer) {
    if (start >= text.size()) return false;
    const std::size_t end = piece_end(text, start);
    to_engine_buffer(text.substr(start, end - start), buffer);
    start = end;
    return start < text.size();
  };
  return platform::regex_for_each_match(
      to_engine(pattern), next_piece,
      [&](const platform::RegexMatchView& view) { on_match(RegexMatch(view)); }, stopped_early_);
}

bool RegexObject::for_each_match(std::string_view pattern, const std::function<bool(Text&)>& read,
                                 const std::function<void(const RegexMatch&)>& on_match) {
  matches_.reset();
  stopped_early_ = false;
  Text unsent;         // read and not yet handed to the engine
  bool ended = false;  // nothing more to read
  const auto read_more = [&] {
    const std::size_t before = unsent.size();
    if (!read(unsent) || unsent.size() == before) ended = true;
    const std::string_view part = before_zero(std::string_view(unsent).substr(before));
    if (before + part.size() < unsent.size()) {
      unsent.resize(before + part.size());
      ended = true;
    }
  };
  // The pieces piece_end would cut from the whole text: a piece is cut only
  // once the text after its cut has been read, or the text has ended. What
  // was looked through for a cut is not looked through again as more comes,
  // so a long stretch without a place to cut costs one pass.
  std::size_t looked = 0;
  const auto next_piece = [&](std::string& buffer) {
    std::size_t end = std::string_view::npos;
    while (true) {
      const std::size_t size = piece_bytes.load();
      if (unsent.size() > size) {
        end = cut_after(unsent, std::max(size, looked));
        looked = unsent.size();
      }
      if (end != std::string_view::npos) break;
      if (ended) {
        end = unsent.size();
        break;
      }
      read_more();
    }
    if (end == 0) return false;
    to_engine_buffer(std::string_view(unsent).substr(0, end), buffer);
    unsent.erase(0, end);
    looked = 0;
    while (unsent.empty() && !ended) read_more();
    return !unsent.empty();
  };
  return platform::regex_for_each_match(
      to_engine(pattern), next_piece,
      [&](const platform::RegexMatchView& view) { on_match(RegexMatch(view)); }, stopped_early_);
}

void RegexObject::destroy() { matches_.reset(); }

void regex_piece_bytes_for_tests(std::size_t bytes) { piece_bytes = bytes == 0 ? kPieceBytes : bytes; }

}  // namespace korvani
