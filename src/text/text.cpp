#include "text/text.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/codepage.h"
#include "platform/find_byte.h"

namespace korvani {
namespace {

constexpr size_t npos = std::string_view::npos;

inline unsigned char byte_at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

inline bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }

inline unsigned char fold(unsigned char b) { return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b; }

inline int hex_value(unsigned char b) {
  if (b >= '0' && b <= '9') return b - '0';
  b = fold(b);
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  return -1;
}

// Bytes of the character that starts at i: one below 0x80, otherwise two,
// or four when a lead byte is followed by a digit byte (the GB18030 shape
// that lets the code page hold characters GBK does not). A character cut
// off by the end of the text ends with it.
inline size_t char_length(std::string_view s, size_t i) {
  const unsigned char b = byte_at(s, i);
  if (b < 0x80) return 1;
  size_t len = 2;
  if (b >= 0x81 && b <= 0xFE && i + 1 < s.size() && is_digit(byte_at(s, i + 1))) len = 4;
  return std::min(len, s.size() - i);
}

// Moves `pos`, a character start, over whole characters until it is no
// longer before `target`. Runs of ASCII go eight bytes at a time: pages are
// mostly markup.
inline size_t advance_to(std::string_view s, size_t pos, size_t target) {
  while (pos < target) {
    if (pos + 8 <= target) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + pos, 8);
      if ((w & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    pos += char_length(s, pos);
  }
  return pos;
}

// First occurrence of a non-empty needle at a character start at or after
// `from` (itself taken as a character start), byte for byte.
size_t find_exact(std::string_view text, std::string_view needle, size_t from) {
  size_t aligned = from;
  size_t candidate = from;
  while (true) {
    candidate = text.find(needle, candidate);
    if (candidate == npos) return npos;
    aligned = advance_to(text, aligned, candidate);
    if (aligned == candidate) return candidate;
    // The candidate starts inside a character; no character start lies
    // between it and `aligned`.
    candidate = aligned;
  }
}

bool has_ascii_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const unsigned char b = fold(static_cast<unsigned char>(c));
    return b >= 'a' && b <= 'z';
  });
}

// Whether the text at `a`, which starts a character, reads `b` with ASCII
// letters compared without case. Only a one-byte character folds: the trail
// bytes of a multi-byte character may fall in A-Z or a-z ("\x81\x41" and
// "\x81\x61" are two different characters) and compare exactly.
bool equal_folded(const char* a, std::string_view b) {
  for (size_t i = 0; i < b.size();) {
    const size_t len = char_length(b, i);
    if (len == 1) {
      if (fold(static_cast<unsigned char>(a[i])) != fold(byte_at(b, i))) return false;
    } else if (std::memcmp(a + i, b.data() + i, len) != 0) {
      return false;
    }
    i += len;
  }
  return true;
}

// As find_exact, ASCII letters compared without case.
size_t find_folded(std::string_view text, std::string_view needle, size_t from) {
  if (!has_ascii_letter(needle)) return find_exact(text, needle, from);
  const size_t m = needle.size();
  const unsigned char first = fold(static_cast<unsigned char>(needle[0]));
  for (size_t i = from; i + m <= text.size(); i += char_length(text, i)) {
    if (fold(byte_at(text, i)) == first && equal_folded(text.data() + i, needle)) return i;
  }
  return npos;
}

inline int position_of(size_t index) {
  return index == npos || index >= static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(index) + 1;
}

// A text ends at its first zero byte.
std::string_view up_to_zero(std::string_view s) {
  if (const char* zero = platform::find_byte(s.data(), s.size(), '\0')) {
    return s.substr(0, zero - s.data());
  }
  return s;
}

// The code-page bytes of one character given by its code point, or empty
// when no text can hold it.
std::string codepoint_bytes(std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  std::string utf8;
  if (cp < 0x800) {
    utf8 += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (cp >> 12));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (cp >> 18));
    utf8 += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  utf8 += static_cast<char>(0x80 | (cp & 0x3F));
  return platform::utf8_to_codepage(utf8);
}

// Length of the numeric reference "&#...;" at the start of s and its code
// point, or 0 when s does not start with a well-formed one.
size_t numeric_reference(std::string_view s, std::uint32_t& cp) {
  if (s.size() < 4 || s[0] != '&' || s[1] != '#') return 0;
  size_t i = 2;
  const bool hex = s[i] == 'x' || s[i] == 'X';
  if (hex) ++i;
  const size_t digits_start = i;
  std::uint32_t value = 0;
  for (; i < s.size(); ++i) {
    const int d = hex ? hex_value(byte_at(s, i)) : (is_digit(byte_at(s, i)) ? s[i] - '0' : -1);
    if (d < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    if (value > 0x10FFFF) return 0;
  }
  if (i == digits_start || i >= s.size() || s[i] != ';') return 0;
  cp = value;
  return i + 1;
}

}  // namespace

int text_find(std::string_view text, std::string_view needle, int start, bool ignore_case) {
  const size_t from = start <= 1 ? 0 : static_cast<size_t>(start) - 1;
  if (from >= text.size()) return -1;
  if (needle.empty()) return 1;
  return position_of(ignore_case ? find_folded(text, needle, from) : find_exact(text, needle, from));
}

int text_find_last(std::string_view text, std::string_view needle) {
  if (text.empty()) return -1;
  if (needle.empty()) return 1;
  size_t last = npos;
  for (size_t at = find_exact(text, needle, 0); at != npos;
       at = find_exact(text, needle, at + char_length(text, at))) {
    last = at;
  }
  return position_of(last);
}

Text text_between(std::string_view text, std::string_view left, std::string_view right) {
  const int left_at = text_find(text, left);
  if (left_at < 0) return {};
  const size_t inner = static_cast<size_t>(left_at) - 1 + left.size();
  if (inner >= text.size()) return {};
  const int right_at = text_find(text, right, static_cast<int>(inner) + 1);
  // An empty right marker is "found" at position 1, before the inner start.
  if (right_at < 0 || static_cast<size_t>(right_at) - 1 <= inner) return {};
  return Text(text.substr(inner, static_cast<size_t>(right_at) - 1 - inner));
}

Text text_left_of(std::string_view text, std::string_view marker, int start) {
  const int at = text_find(text, marker, start <= 0 ? 1 : start);
  if (at < 0) return {};
  return Text(text.substr(0, static_cast<size_t>(at) - 1));
}

Text text_replace(std::string_view text, std::string_view old_text, std::string_view new_text) {
  if (old_text.empty() || text.empty()) return Text(text);
  Text out;
  out.reserve(text.size());
  size_t from = 0;
  while (true) {
    const size_t at = find_folded(text, old_text, from);
    if (at == npos) break;
    out.append(text.substr(from, at - from));
    out.append(new_text);
    from = at + old_text.size();
  }
  out.append(text.substr(from));
  return out;
}

Text percent_decode(std::string_view text) {
  PercentDecoder decoder;
  // Mostly as long as the text, or shorter: one block, grown rarely.
  decoder.reserve(text.size());
  decoder.add(text);
  return decoder.finish();
}

namespace {

// Where the bytes of `utf8` stop being whole characters: the start of a
// character at the very end whose lead and continuation bytes are right so
// far but too few. Anything else (whole characters, bytes no character can
// begin with) converts the same now as it would with more to come.
size_t whole_utf8_end(std::string_view utf8) {
  const size_t n = utf8.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char b = byte_at(utf8, n - back);
    if (b < 0x80) return n;
    if (b >= 0xC0) {
      size_t need = 0;
      unsigned char lo = 0x80;
      unsigned char hi = 0xBF;
      if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
      } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
      } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
      }
      if (back >= need) return n;
      if (back >= 2) {
        const unsigned char second = byte_at(utf8, n - back + 1);
        if (second < lo || second > hi) return n;
      }
      return n - back;
    }
  }
  return n;
}

}  // namespace

void PercentDecoder::add(std::string_view piece) {
  if (ended_) return;
  std::string_view text = up_to_zero(piece);
  if (text.size() < piece.size()) ended_ = true;
  // A "%" left open at the last piece's end is decided with the first bytes
  // of this one; deciding it may leave another open a byte further on.
  while (!raw_tail_.empty() && !text.empty()) {
    const size_t taken = std::min<size_t>(text.size(), 2);
    const std::string head = std::exchange(raw_tail_, {}) + std::string(text.substr(0, taken));
    text.remove_prefix(taken);
    decode(head, ended_ && text.empty());
  }
  if (!text.empty()) {
    decode(text, ended_);
  } else if (ended_) {
    decode(std::exchange(raw_tail_, {}), true);
  }
}

void PercentDecoder::decode(std::string_view raw, bool last) {
  const size_t n = raw.size();
  if (utf8_.empty() && (n == 0 || platform::find_byte(raw.data(), n, '%') == nullptr)) {
    // Nothing to decode: the piece goes to the converter as it is.
    const size_t whole = last ? n : whole_utf8_end(raw);
    append_converted(raw.substr(0, whole));
    utf8_.assign(raw.substr(whole));
    return;
  }
  // The decoded bytes go to the converter a stretch at a time: a staging
  // text as long as the page would be one more large block, and on Windows
  // each large block comes fresh from the system, every page of it faulted
  // in anew.
  constexpr size_t kStage = 32 * 1024;
  utf8_.reserve(std::min(utf8_.size() + n, kStage + 64));
  size_t i = 0;
  while (i < n) {
    if (utf8_.size() >= kStage) {
      const size_t whole = whole_utf8_end(utf8_);
      append_converted(std::string_view(utf8_).substr(0, whole));
      utf8_.erase(0, whole);
    }
    const char* found = platform::find_byte(raw.data() + i, std::min(n - i, kStage), '%');
    if (found == nullptr) {
      const size_t end = std::min(n, i + kStage);
      utf8_.append(raw.substr(i, end - i));
      i = end;
      continue;
    }
    const size_t at = found - raw.data();
    utf8_.append(raw.substr(i, at - i));
    if (!last && at + 2 >= n) {
      raw_tail_.assign(raw.substr(at));
      break;
    }
    const int hi = at + 2 < n ? hex_value(byte_at(raw, at + 1)) : -1;
    const int lo = hi >= 0 ? hex_value(byte_at(raw, at + 2)) : -1;
    if (lo >= 0) {
      if (hi != 0 || lo != 0) utf8_.push_back(static_cast<char>(hi * 16 + lo));
      i = at + 3;
    } else {
      utf8_.push_back('%');
      i = at + 1;
    }
  }
  const size_t whole = last ? utf8_.size() : whole_utf8_end(utf8_);
  append_converted(std::string_view(utf8_).substr(0, whole));
  utf8_.erase(0, whole);
}

void PercentDecoder::append_converted(std::string_view utf8) {
  Text converted = platform::utf8_to_codepage(utf8);
  // A text decoded in one piece is taken over rather than copied.
  if (out_.empty() && out_.capacity() < converted.size()) {
    out_ = std::move(converted);
  } else {
    out_ += converted;
  }
}

Text PercentDecoder::finish() {
  if (!ended_) decode(std::exchange(raw_tail_, {}), true);
  Text out = std::move(out_);
  out_.clear();
  utf8_.clear();
  ended_ = false;
  return out;
}

Text utf8_to_ansi(std::string_view utf8) { return platform::utf8_to_codepage(utf8); }

std::string ansi_to_utf8(std::string_view text) { return platform::codepage_to_utf8(text); }

Text url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  text = up_to_zero(text);
  Text out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const unsigned char f = fold(b);
    if ((f >= 'a' && f <= 'z') || is_digit(b) || b == '-' || b == '.') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
    }
  }
  return out;
}

int text_byte_length(std::string_view text) {
  return static_cast<int>(std::min<size_t>(up_to_zero(text).size(), INT_MAX));
}

std::string form_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '%': out += "%25"; break;
      case '&': out += "%26"; break;
      case '=': out += "%3D"; break;
      case '+': out += "%2B"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Text html_unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  Text out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char* found = platform::find_byte(text.data() + i, text.size() - i, '&');
    if (found == nullptr) {
      out.append(text.substr(i));
      break;
    }
    const size_t at = found - text.data();
    out.append(text.substr(i, at - i));
    const std::string_view rest = text.substr(at);
    size_t used = 0;
    for (const auto& [name, c] : kNamed) {
      if (rest.substr(0, name.size()) == name) {
        out.push_back(c);
        used = name.size();
        break;
      }
    }
    std::uint32_t cp = 0;
    if (used == 0 && (used = numeric_reference(rest, cp)) != 0) {
      const std::string bytes = codepoint_bytes(cp);
      if (bytes.empty()) {
        used = 0;  // no text can hold it: the reference stays as it is
      } else {
        out.append(bytes);
      }
    }
    if (used == 0) {
      out.push_back('&');
      used = 1;
    }
    i = at + used;
  }
  return out;
}

Text html_escape(std::string_view text) {
  Text out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace korvani
