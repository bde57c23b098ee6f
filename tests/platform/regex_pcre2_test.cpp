#include "platform/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvani::platform {
namespace {

TEST(RegexFindAll, MatchLimitStopsTheSearchAndKeepsEarlierMatches) {
  // Each "x=N" costs a handful of steps; the run of a's before the last one
  // backtracks far beyond the lowered limit.
  const std::string subject = "x=1 x=2 " + std::string(30, 'a') + "c b x=3";
  RegexMatches m;
  ASSERT_TRUE(regex_find_all("x=(\\d)|(a|aa)+b", subject, m, 10000));
  EXPECT_TRUE(m.stopped_early);
  ASSERT_EQ(m.count(), 2u);
  EXPECT_EQ(m.group(0, 1), "1");
  EXPECT_EQ(m.group(1, 0), "x=2");

  RegexMatches full;
  ASSERT_TRUE(regex_find_all("x=(\\d)|(a|aa)+b", "x=1 x=2 aac b x=3", full, 10000));
  EXPECT_FALSE(full.stopped_early);
  EXPECT_EQ(full.count(), 3u);
}

TEST(RegexFindAll, RepeatedGroupOverAHugeSubjectNeverCrashes) {
  // Every turn of a capturing repeat leaves a backtracking frame; over 8 MB
  // the engine either finishes or gives up, and says which.
  std::string subject;
  for (int k = 0; k < 4 * 1024 * 1024; ++k) subject += "ab";
  subject += "c";
  RegexMatches m;
  ASSERT_TRUE(regex_find_all("(a|b)*c", subject, m));
  if (m.stopped_early) {
    EXPECT_EQ(m.count(), 0u);
  } else {
    ASSERT_EQ(m.count(), 1u);
    EXPECT_EQ(m.group(0, 0).size(), subject.size());
    EXPECT_EQ(m.group(0, 1), "b");
  }
}

TEST(RegexFindAll, SubjectThatIsNotUtf8GivesFalseAndNoMatches) {
  for (const char* subject : {"ab\xB0\x7C", "\xC3", "a\xED\xA0\x80"}) {
    RegexMatches m;
    EXPECT_FALSE(regex_find_all("a", subject, m)) << subject;
    EXPECT_EQ(m.count(), 0u);
    EXPECT_EQ(m.group(0, 0), "");
  }
}

TEST(RegexFindAll, OffsetsNameTheSubjectItKeeps) {
  RegexMatches m;
  ASSERT_TRUE(regex_find_all("(\\d)+|(z)", "a123z", m));
  ASSERT_EQ(m.count(), 2u);
  EXPECT_EQ(m.groups_per_match, 3u);
  EXPECT_EQ(m.group(0, 0), "123");
  EXPECT_EQ(m.group(0, 1), "3");  // a repeated group keeps its last turn
  EXPECT_EQ(m.group(0, 2), "");
  EXPECT_EQ(m.group(1, 2), "z");
  EXPECT_EQ(m.group(1, 1), "");
  EXPECT_EQ(m.group(2, 0), "");
  EXPECT_EQ(m.group(0, 3), "");
  EXPECT_EQ(m.subject, "a123z");

  // A new search on the same object forgets the old one, also when it fails.
  EXPECT_FALSE(regex_find_all("(", "a123z", m));
  EXPECT_EQ(m.count(), 0u);
  EXPECT_FALSE(m.stopped_early);
}

}  // namespace
}  // namespace korvani::platform

namespace korvani::platform {
namespace {

// Every match as regex_find_all gives it: the groups, with a mark for one
// that did not take part (an empty group that did is not the same).
std::vector<std::vector<std::string>> all_at_once(const std::string& pattern, const std::string& subject) {
  RegexMatches m;
  EXPECT_TRUE(regex_find_all(pattern, subject, m));
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < m.count(); ++i) {
    std::vector<std::string> groups;
    for (std::size_t j = 0; j < m.groups_per_match; ++j) {
      const std::size_t k = 2 * (i * m.groups_per_match + j);
      groups.push_back(m.offsets[k] < 0 ? "<unset>" : std::string(m.group(i, j)));
    }
    out.push_back(groups);
  }
  return out;
}

// The same subject handed over in pieces cut at the given places.
std::vector<std::vector<std::string>> in_pieces(const std::string& pattern, const std::string& subject,
                                                const std::vector<std::size_t>& cuts) {
  std::size_t next = 0;
  std::size_t from = 0;
  const auto next_piece = [&](std::string& buffer) {
    const std::size_t to = next < cuts.size() ? cuts[next++] : subject.size();
    buffer.append(subject, from, to - from);
    from = to;
    return from < subject.size();
  };
  std::vector<std::vector<std::string>> out;
  bool stopped = false;
  EXPECT_TRUE(regex_for_each_match(
      pattern, next_piece,
      [&](const RegexMatchView& match) {
        std::vector<std::string> groups;
        for (std::size_t j = 0; j < match.groups(); ++j) {
          const std::string_view g = match.group(j);
          groups.push_back(g.data() == nullptr && j > 0 ? "<unset>" : std::string(g));
        }
        out.push_back(groups);
      },
      stopped));
  EXPECT_FALSE(stopped);
  return out;
}

struct PiecesCase {
  const char* pattern;
  const char* subject;
  const char* note;
};

// Each subject is cut into two and into three pieces at every place where a
// character begins; the matches are those of the whole.
const PiecesCase kPieces[] = {
    {"<div  name=\"parentName\" id=\"parentId_(.*?)\" class=\"catalog-list\">\r\n\t\t\t\t"
     "<h3><font color=\".*?\" title=\"\">(.*?)</font>|id=\"(.*?)\">([^?].*?)</a>",
     "<div  name=\"parentName\" id=\"parentId_7\" class=\"catalog-list\">\r\n\t\t\t\t<h3><font "
     "color=\"#f00\" "
     "title=\"\">点卡</font></h3>\n<li><a id=\"71\">QQ 币</a></li><a id=\"72\">?no</a><a "
     "id=\"73\">\n两行</a>",
     "the catalog page pattern, a match across a line break"},
    {"a+", "xaaayaaaa", "greedy runs end only where the text says"},
    {"a.*?b", "xa12b a\nb axxb", "lazy up to the first b, not across a line feed"},
    {"x*", "axxbx", "empty matches step one character on"},
    {"(?<=ab)c", "abcabdabc", "a lookbehind looks into the piece before"},
    {"\\b\\w+\\b", "one two\nthree", "word boundaries"},
    {"^\\w|\\w$", "ab\ncd\n", "line starts and ends"},
    {"(a)|(b)", "ab", "a group that takes no part"},
    {"中.", "中文中国", "multi-byte characters"},
};

TEST(RegexForEachMatch, PiecesGiveTheMatchesOfTheWhole) {
  for (const auto& c : kPieces) {
    const std::string subject = c.subject;
    const auto expected = all_at_once(c.pattern, subject);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i <= subject.size(); ++i) {
      if (i == subject.size() || (static_cast<unsigned char>(subject[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    EXPECT_EQ(in_pieces(c.pattern, subject, {}), expected) << c.note;
    for (std::size_t i : starts) {
      EXPECT_EQ(in_pieces(c.pattern, subject, {i}), expected) << c.note << ", cut at " << i;
      for (std::size_t j : starts) {
        if (j >= i) {
          EXPECT_EQ(in_pieces(c.pattern, subject, {i, j}), expected)
              << c.note << ", cut at " << i << ", " << j;
        }
      }
    }
  }
}

TEST(RegexForEachMatch, RefusesWhatTheWholeSearchRefuses) {
  bool stopped = false;
  const auto one_piece = [](const std::string& text) {
    return [text, given = false](std::string& buffer) mutable {
      if (!given) buffer += text;
      given = true;
      return false;
    };
  };
  int matches = 0;
  EXPECT_FALSE(regex_for_each_match(
      "(", one_piece("abc"), [&](const RegexMatchView&) { ++matches; }, stopped));
  EXPECT_FALSE(regex_for_each_match(
      "a", one_piece("a\xFF"), [&](const RegexMatchView&) { ++matches; }, stopped));
  EXPECT_EQ(matches, 0);
}

}  // namespace
}  // namespace korvani::platform
