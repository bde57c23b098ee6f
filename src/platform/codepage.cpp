// UTF-8 <-> GB18030 from the program's own tables.
//
// The tables are glibc iconv's GB18030, taken once by tools/gb18030-table.py:
// the program converted with iconv before, and its texts must come out byte
// for byte the same on every system, including those whose own converter
// differs or has no GB18030 at all.
//
// What cannot be converted becomes one "?" per bad sequence, measured the
// way the iconv-based converter measured it: a well-formed character that
// has no code is one sequence; malformed input is its longest well-formed
// beginning, at least one byte. A text ends at its first zero byte.
#include "platform/codepage.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/find_byte.h"

namespace korvani::platform {
namespace {

struct FourByteRange {
  std::uint32_t linear;  // linear index of the range's first code
  std::uint32_t cp;      // its code point; the next codes follow one by one
  std::uint32_t count;
};

#include "platform/codepage_gb18030_table.inc"

constexpr char kReplacement = '?';
constexpr unsigned kTrailsPerLead = 190;

inline bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

inline unsigned two_byte_index(unsigned char lead, unsigned char trail) {
  return (lead - 0x81u) * kTrailsPerLead + (trail < 0x7F ? trail - 0x40u : trail - 0x41u);
}

inline std::uint32_t four_byte_linear(const unsigned char* p) {
  return (((p[0] - 0x81u) * 10 + (p[1] - 0x30u)) * 126 + (p[2] - 0x81u)) * 10 + (p[3] - 0x30u);
}

// The code's four bytes, first byte highest.
std::uint32_t four_byte_code(std::uint32_t linear) {
  const std::uint32_t b3 = 0x30 + linear % 10;
  linear /= 10;
  const std::uint32_t b2 = 0x81 + linear % 126;
  linear /= 126;
  const std::uint32_t b1 = 0x30 + linear % 10;
  const std::uint32_t b0 = 0x81 + linear / 10;
  return b0 << 24 | b1 << 16 | b2 << 8 | b3;
}

std::uint32_t decode_four_byte(std::uint32_t linear) {
  const auto* end = std::end(kFourByte);
  const auto* after = std::upper_bound(std::begin(kFourByte), end, linear,
                                       [](std::uint32_t l, const FourByteRange& r) { return l < r.linear; });
  if (after == std::begin(kFourByte)) return 0;
  const FourByteRange& r = after[-1];
  return linear - r.linear < r.count ? r.cp + (linear - r.linear) : 0;
}

// The code of each code point: the decoding tables read backwards. Where a
// four-byte code and a two-byte one decode to the same character, the
// character is written with the two-byte one, as iconv writes it.
class EncodeTable {
 public:
  EncodeTable() {
    for (const FourByteRange& r : kFourByte) {
      if (r.cp >= 0x10000) {
        astral_ranges_.push_back(r);
        continue;
      }
      for (std::uint32_t k = 0; k < r.count; ++k) bmp_[r.cp + k] = four_byte_code(r.linear + k);
    }
    for (unsigned i = 0; i < std::size(kTwoByte); ++i) {
      const std::uint32_t code = (0x81 + i / kTrailsPerLead) << 8 | two_byte_trail(i % kTrailsPerLead);
      if (kTwoByte[i] < 0x10000) {
        bmp_[kTwoByte[i]] = code;
      } else {
        astral_two_byte_.push_back({kTwoByte[i], code});
      }
    }
  }

  // Two bytes (below 0x10000) or four, first byte highest; 0 when the code
  // page has no code for the character.
  std::uint32_t code(std::uint32_t cp) const {
    if (cp < 0x10000) return bmp_[cp];
    for (const auto& [c, code] : astral_two_byte_) {
      if (c == cp) return code;
    }
    for (const FourByteRange& r : astral_ranges_) {
      if (cp - r.cp < r.count) return four_byte_code(r.linear + (cp - r.cp));
    }
    return 0;
  }

 private:
  static unsigned two_byte_trail(unsigned k) { return k < 0x3F ? 0x40 + k : 0x41 + k; }

  std::array<std::uint32_t, 0x10000> bmp_{};
  std::vector<FourByteRange> astral_ranges_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> astral_two_byte_;
};

const EncodeTable& encode_table() {
  static const EncodeTable table;
  return table;
}

// The UTF-8 sequence that starts at the non-ASCII byte p[0]: its length and,
// when it is a well-formed character, its code point (else 0). A malformed
// sequence is its longest well-formed beginning, at least one byte.
size_t utf8_sequence(const unsigned char* p, size_t n, std::uint32_t& cp) {
  cp = 0;
  const unsigned char b0 = p[0];
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (in(b0, 0xC2, 0xDF)) {
    need = 2;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 3;
    if (b0 == 0xE0)
      lo = 0xA0;  // overlong
    else if (b0 == 0xED)
      hi = 0x9F;  // surrogates
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 4;
    if (b0 == 0xF0)
      lo = 0x90;  // overlong
    else if (b0 == 0xF4)
      hi = 0x8F;  // above U+10FFFF
  } else {
    return 1;
  }
  size_t len = 1;
  if (len < n && in(p[len], lo, hi)) {
    ++len;
    while (len < need && len < n && in(p[len], 0x80, 0xBF)) ++len;
  }
  if (len < need) return len;
  std::uint32_t c = b0 & (0x7F >> need);
  for (size_t k = 1; k < need; ++k) c = c << 6 | (p[k] & 0x3F);
  cp = c;
  return need;
}

// The same for GB18030: a lead byte 0x81-0xFE with a trail byte makes a
// two-byte sequence, with 0x30-0x39, 0x81-0xFE, 0x30-0x39 a four-byte one.
// A lead byte whose next byte fits neither shape is bad on its own, and the
// next byte is read again as the start of what follows.
size_t gb_sequence(const unsigned char* p, size_t n, std::uint32_t& cp) {
  cp = 0;
  const unsigned char b0 = p[0];
  if (!in(b0, 0x81, 0xFE) || n < 2) return 1;
  const unsigned char b1 = p[1];
  if (in(b1, 0x40, 0x7E) || in(b1, 0x80, 0xFE)) {
    cp = kTwoByte[two_byte_index(b0, b1)];
    return 2;
  }
  if (!in(b1, 0x30, 0x39)) return 1;
  if (n == 2) return 2;  // cut off at the end of the text
  if (!in(p[2], 0x81, 0xFE)) return 1;
  if (n == 3) return 3;
  if (!in(p[3], 0x30, 0x39)) return 1;
  cp = decode_four_byte(four_byte_linear(p));
  return 4;
}

inline bool ascii_word(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ULL) == 0;
}

// End of the run of ASCII bytes that starts at i.
size_t ascii_run_end(const unsigned char* p, size_t i, size_t n) {
  while (i + 8 <= n && ascii_word(p + i)) i += 8;
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// The output of one conversion. Every character adds at most four bytes,
// so one check per character keeps it in bounds.
class Output {
 public:
  explicit Output(size_t expected) { out_.resize(expected + 16); }

  void append(const unsigned char* p, size_t len) {
    room(len);
    std::memcpy(out_.data() + used_, p, len);
    used_ += len;
  }
  char* at_least_4() {
    room(4);
    return out_.data() + used_;
  }
  void advance(size_t len) { used_ += len; }
  std::string take() {
    out_.resize(used_);
    return std::move(out_);
  }

 private:
  void room(size_t want) {
    if (out_.size() - used_ < want) out_.resize(std::max(out_.size() * 2, used_ + want));
  }

  std::string out_;
  size_t used_ = 0;
};

size_t put_code(char* d, std::uint32_t code) {
  if (code < 0x10000) {
    d[0] = static_cast<char>(code >> 8);
    d[1] = static_cast<char>(code);
    return 2;
  }
  d[0] = static_cast<char>(code >> 24);
  d[1] = static_cast<char>(code >> 16);
  d[2] = static_cast<char>(code >> 8);
  d[3] = static_cast<char>(code);
  return 4;
}

size_t put_utf8(char* d, std::uint32_t cp) {
  if (cp < 0x800) {
    d[0] = static_cast<char>(0xC0 | cp >> 6);
    d[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    d[0] = static_cast<char>(0xE0 | cp >> 12);
    d[1] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    d[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  d[0] = static_cast<char>(0xF0 | cp >> 18);
  d[1] = static_cast<char>(0x80 | (cp >> 12 & 0x3F));
  d[2] = static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  d[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

std::string_view up_to_zero(std::string_view in) {
  if (const char* zero = find_byte(in.data(), in.size(), '\0')) {
    return in.substr(0, zero - in.data());
  }
  return in;
}

// Pages are mostly markup, and ASCII is the same in both encodings, so runs
// of it are copied whole; `step` converts one sequence that starts at a
// non-ASCII byte and answers its length.
template <typename Step>
std::string convert(std::string_view text, size_t expected_size, Step step) {
  text = up_to_zero(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = ascii_run_end(p, 0, n);
  if (i == n) return std::string(text);

  Output out(expected_size);
  out.append(p, i);
  while (i < n) {
    if (p[i] < 0x80) {
      const size_t end = ascii_run_end(p, i, n);
      out.append(p + i, end - i);
      i = end;
      continue;
    }
    i += step(p + i, n - i, out);
  }
  return out.take();
}

}  // namespace

std::string utf8_to_codepage(std::string_view utf8) {
  const EncodeTable& table = encode_table();
  // Two- and three-byte UTF-8 characters mostly become two bytes; only a few
  // grow (U+0080.. into four), which the output absorbs by growing.
  return convert(utf8, utf8.size(), [&table](const unsigned char* p, size_t n, Output& out) {
    std::uint32_t cp;
    const size_t len = utf8_sequence(p, n, cp);
    char* d = out.at_least_4();
    const std::uint32_t code = cp ? table.code(cp) : 0;
    if (code) {
      out.advance(put_code(d, code));
    } else {
      *d = kReplacement;
      out.advance(1);
    }
    return len;
  });
}

std::string codepage_to_utf8(std::string_view text) {
  // Two code-page bytes mostly become three UTF-8 bytes.
  return convert(text, text.size() + text.size() / 2, [](const unsigned char* p, size_t n, Output& out) {
    std::uint32_t cp;
    const size_t len = gb_sequence(p, n, cp);
    char* d = out.at_least_4();
    if (cp) {
      out.advance(put_utf8(d, cp));
    } else {
      *d = kReplacement;
      out.advance(1);
    }
    return len;
  });
}

}  // namespace korvani::platform
