// The program's GB18030 converter against glibc's iconv, the converter it
// replaced: every code point and every code of the code page, and mixed
// well-formed and malformed input, must come out byte for byte as the
// iconv-based converter gave them.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/codepage_iconv_reference.h"

namespace korvani::platform {
namespace {

std::string utf8_of(std::uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
  }
  if (cp >= 0x80) s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Collects differences so that a wrong table shows a few examples and a
// count instead of a million failures.
class Differences {
 public:
  void check(const std::string& what, const std::string& got, const std::string& want) {
    if (got == want) return;
    if (++count_ <= 10) examples_ += what + ": got " + hex(got) + ", iconv gives " + hex(want) + "\n";
  }
  int count() const { return count_; }
  const std::string& examples() const { return examples_; }

 private:
  int count_ = 0;
  std::string examples_;
};

TEST(CodepageAgainstIconv, EveryScalarValueBothWays) {
  Differences diff;
  for (std::uint32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const std::string utf8 = utf8_of(cp);
    const std::string gb = utf8_to_codepage(utf8);
    const std::string name = "U+" + hex(utf8);
    diff.check(name + " to the code page", gb, iconv_reference::utf8_to_codepage(utf8));
    if (gb == "?") continue;
    diff.check(name + " back from the code page", codepage_to_utf8(gb), utf8);
  }
  EXPECT_EQ(diff.count(), 0) << diff.examples();
}

TEST(CodepageAgainstIconv, EveryCodeOfTheCodePageToUtf8) {
  Differences diff;
  std::string code(4, '\0');
  for (int b0 = 0x81; b0 <= 0xFE; ++b0) {
    code[0] = static_cast<char>(b0);
    for (int b1 = 0x30; b1 <= 0xFE; ++b1) {
      code[1] = static_cast<char>(b1);
      if (b1 >= 0x40) {
        const std::string two = code.substr(0, 2);
        diff.check(hex(two), codepage_to_utf8(two), iconv_reference::codepage_to_utf8(two));
        continue;
      }
      if (b1 > 0x39) continue;
      for (int b2 = 0x81; b2 <= 0xFE; ++b2) {
        code[2] = static_cast<char>(b2);
        for (int b3 = 0x30; b3 <= 0x39; ++b3) {
          code[3] = static_cast<char>(b3);
          diff.check(hex(code), codepage_to_utf8(code), iconv_reference::codepage_to_utf8(code));
        }
      }
    }
  }
  EXPECT_EQ(diff.count(), 0) << diff.examples();
}

// Random texts made of the bytes where the two encodings' sequences begin,
// end or break, with long ASCII runs among them (the iconv-based converter
// handled those apart), compared whole in both directions.
TEST(CodepageAgainstIconv, MixedAndMalformedTextsAsIconvGaveThem) {
  static const unsigned char kBytes[] = {0x00, 0x30, 0x31, 0x35, 0x39, 0x40, 'A',  0x7E, 0x7F, 0x80, 0x81,
                                         0x84, 0x8F, 0x90, 0x95, 0x9F, 0xA0, 0xA1, 0xA4, 0xBF, 0xC0, 0xC1,
                                         0xC2, 0xD0, 0xD6, 0xDF, 0xE0, 0xE3, 0xE4, 0xED, 0xEF, 0xF0, 0xF4,
                                         0xF5, 0xF8, 0xFE, 0xFF, 0xB8, 0xAD, 0x9A, 0x36, 0x32, 0xFC, 0x98};
  std::mt19937 random(20);
  Differences diff;
  for (int round = 0; round < 200000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) {
      const unsigned pick = random() % 64;
      if (pick == 0) {
        text += std::string(17 + random() % 24, 'A');
      } else if (pick < 4) {
        text += static_cast<char>(random() % 256);
      } else {
        text += static_cast<char>(kBytes[random() % (sizeof kBytes - 1) + 1]);
      }
    }
    if (round % 50 == 0) text.insert(random() % (text.size() + 1), 1, '\0');
    diff.check("UTF-8 " + hex(text), utf8_to_codepage(text), iconv_reference::utf8_to_codepage(text));
    diff.check("code page " + hex(text), codepage_to_utf8(text), iconv_reference::codepage_to_utf8(text));
  }
  EXPECT_EQ(diff.count(), 0) << diff.examples();
}

}  // namespace
}  // namespace korvani::platform
