// The run journal and the run record, as files on disk.
#include "docking/run_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#ifdef __linux__
#include <signal.h>
#include <sys/resource.h>
#endif

#include "catalog/catalog.h"
#include "docking/run_record.h"
#include "state/files_dir.h"
#include "support/older_journal.h"
#include "support/test_support.h"

namespace korvani {
namespace {

using test::TempDir;
using ::testing::ElementsAre;

const Text kRoot = "http://127.0.0.1:8080/admin/";
const Text kHost = "127.0.0.1:9090";

JournalEntry entry(Text id, Text backend_id, Text name, bool goods = false) {
  return {kRoot, kHost, std::move(id), std::move(backend_id), std::move(name), goods};
}

struct FieldCase {
  const char* note;
  Text name;
};

class JournalLineTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(JournalLineTest, AnyNameSurvivesTheRoundTripOnOneAsciiLine) {
  const JournalEntry written = entry("201", "0a1b2c3d", GetParam().name);
  const std::string line = journal_line(written);
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  const std::string body = line.substr(0, line.size() - 1);
  for (unsigned char c : body) EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << int(c);
  const auto read = parse_journal_line(body);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->name, written.name);
  EXPECT_EQ(read->backend_root, kRoot);
  EXPECT_EQ(read->supplier_host, kHost);
  EXPECT_EQ(read->supplier_dir_id, "201");
  EXPECT_EQ(read->backend_id, "0a1b2c3d");
  EXPECT_FALSE(read->goods_docked);
}

INSTANTIATE_TEST_SUITE_P(Names, JournalLineTest,
                         ::testing::Values(FieldCase{"plain", "A"},
                                           FieldCase{"a tab and line ends", "a\tb\r\nc\n"},
                                           FieldCase{"form characters", "Q币&点卡=100%+%41"},
                                           FieldCase{"an emoji", utf8_to_ansi("游戏😀点卡")},
                                           FieldCase{"spaces at both ends", " x "}),
                         test::NamedAfterNote());

struct BadLine {
  const char* note;
  std::string line;
};

class JournalBadLineTest : public ::testing::TestWithParam<BadLine> {};

TEST_P(JournalBadLineTest, IsRefused) { EXPECT_FALSE(parse_journal_line(GetParam().line)); }

INSTANTIATE_TEST_SUITE_P(
    Lines, JournalBadLineTest,
    ::testing::Values(BadLine{"empty", ""}, BadLine{"four fields", "r\th\t1\t0a1b2c3d"},
                      BadLine{"seven fields", "r\th\t1\t0a1b2c3d\tA\tgoods\tx"},
                      BadLine{"a sixth field that is not the goods mark", "r\th\t1\t0a1b2c3d\tA\tmore"},
                      BadLine{"no pages", "r\th\t1\t0a1b2c3d\tA\tpages:0"},
                      BadLine{"pages that are no number", "r\th\t1\t0a1b2c3d\tA\tpages:2x"},
                      BadLine{"a percent sign without two digits", "r\th\t1\t0a1b2c3d\tA%4"},
                      BadLine{"a percent sign before a non-digit", "r\th\t1\t0a1b2c3d\t%G1"},
                      BadLine{"a raw byte the writer escapes", "r\th\t1\t0a1b2c3d\tA B"},
                      BadLine{"a goods line without back-end id", "r\th\t1\t\tA\tgoods"},
                      BadLine{"no supplier id", "r\th\t\t0a1b2c3d\tA"},
                      BadLine{"an empty parent", "r\th\t1\t\tA\tparent:"},
                      BadLine{"a parent with a raw blank", "r\th\t1\t\tA\tparent:a b"},
                      BadLine{"no name", "r\th\t1\t0a1b2c3d\t"},
                      BadLine{"an unconfirmed page without back-end id", "r\th\t1\t\tA\tunconfirmed:1"},
                      BadLine{"no unconfirmed page", "r\th\t1\t0a1b2c3d\tA\tunconfirmed:0"},
                      BadLine{"an unsent page that is no number", "r\th\t1\t0a1b2c3d\tA\tunsent:x"},
                      BadLine{"goods ids without any", "r\th\t1\t0a1b2c3d\tA\tids:"},
                      BadLine{"an empty goods id between two", "r\th\t1\t0a1b2c3d\tA\tids:7,,8"},
                      BadLine{"an empty goods id at the end", "r\th\t1\t0a1b2c3d\tA\tunconfirmed-ids:7,"},
                      BadLine{"a goods id with a raw blank", "r\th\t1\t0a1b2c3d\tA\tunsent-ids:7 8"},
                      BadLine{"goods ids without back-end id", "r\th\t1\t\tA\tids:7"},
                      BadLine{"unconfirmed goods ids without back-end id", "r\th\t1\t\tA\tunconfirmed-ids:7"},
                      BadLine{"the by-ids mark without back-end id", "r\th\t1\t\tA\tby-ids"},
                      BadLine{"the by-ids mark with more after it", "r\th\t1\t0a1b2c3d\tA\tby-ids:7"},
                      BadLine{"goods ids in another kind", "r\th\t1\t0a1b2c3d\tA\tdocked-ids:7"},
                      BadLine{"101 goods ids on a line",
                              [] {
                                std::string line = "r\th\t1\t0a1b2c3d\tA\tids:1";
                                for (int i = 2; i <= 101; ++i) line += "," + std::to_string(i);
                                return line;
                              }()}),
    test::NamedAfterNote());

// The ids that stood before a save go on its note only, after its parent.
INSTANTIATE_TEST_SUITE_P(
    NotesBeforeASave, JournalBadLineTest,
    ::testing::Values(BadLine{"on a line with its id", "r\th\t1\t0a1b2c3d\tA\tparent:0\tbefore:"},
                      BadLine{"without its parent", "r\th\t1\t\tA\tunsaved\tbefore:"},
                      BadLine{"without a sixth field", "r\th\t1\t\tA\t\tbefore:"},
                      BadLine{"an empty id among them", "r\th\t1\t\tA\tparent:0\tbefore:7,,8"},
                      BadLine{"a seventh field of another kind", "r\th\t1\t\tA\tparent:0\tafter:7"},
                      BadLine{"eight fields", "r\th\t1\t\tA\tparent:0\tbefore:7\tx"}),
    test::NamedAfterNote());

// The note before a save says which directories of its name stood there
// already; an older journal's note does not, and still reads, as a note
// that cannot tell.
TEST(JournalNoteTest, TheIdsBeforeASaveSurviveTheRoundTripAndOlderNotesStillRead) {
  for (const std::optional<std::vector<Text>>& before :
       {std::optional<std::vector<Text>>(), std::optional(std::vector<Text>{}),
        std::optional(std::vector<Text>{"0a1b2c3d", "x,%\t" + utf8_to_ansi("点")})}) {
    JournalEntry written = entry("201", "", "A1");
    written.parent_id = "0a0a0a0a";
    written.before_ids = before;
    const std::string line = journal_line(written);
    const auto read = parse_journal_line(line.substr(0, line.size() - 1));
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(read->before_ids, before) << line;
    EXPECT_EQ(read->parent_id, "0a0a0a0a");
    EXPECT_TRUE(read->is_directory());
  }
  const auto older = parse_journal_line("r\th\t201\t\tA1\tparent:0a0a0a0a");
  ASSERT_TRUE(older);
  EXPECT_FALSE(older->before_ids);
  // Once the id is known, the line after the save says nothing of before.
  JournalEntry saved = entry("201", "0b0b0b0b", "A1");
  saved.parent_id = "0";
  saved.before_ids = std::vector<Text>{"1"};
  EXPECT_EQ(journal_line(saved).find("before"), std::string::npos);
}

// The address is typed at every start: the same back end written another
// way finds the same entries; another port, scheme or path does not.
struct AddressCase {
  const char* note;
  const char* a;
  const char* b;
  bool same;
};

class SameAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(SameAddressTest, ComparesSchemeHostAndPortAsTheyTakeEffect) {
  const AddressCase& c = GetParam();
  EXPECT_EQ(same_address(c.a, c.b), c.same);
  EXPECT_EQ(same_address(c.b, c.a), c.same);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, SameAddressTest,
    ::testing::Values(
        AddressCase{"scheme and host in capitals", "HTTP://Shop.COM/admin/", "http://shop.com/admin/", true},
        AddressCase{"the default port written", "http://shop.com:80/admin/", "http://shop.com/admin/", true},
        AddressCase{"https and its default port", "https://shop.com:443/admin/", "HTTPS://shop.com/admin/",
                    true},
        AddressCase{"a port with a leading zero", "http://shop.com:08080/admin/",
                    "http://shop.com:8080/admin/", true},
        AddressCase{"another port", "http://shop.com:8080/admin/", "http://shop.com/admin/", false},
        AddressCase{"another scheme", "https://shop.com/admin/", "http://shop.com/admin/", false},
        AddressCase{"the path compares exactly", "http://shop.com/Admin/", "http://shop.com/admin/", false},
        AddressCase{"a supplier host with its port", "127.0.0.1:9090", "127.0.0.1:9090", true},
        AddressCase{"a supplier host in capitals without port", "KA.example.com", "ka.example.com:80", true},
        AddressCase{"another supplier host", "ka.example.com", "kb.example.com", false}),
    test::NamedAfterNote());

class RunJournalTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir.path() / "journal.txt"; }
  TempDir dir;
};

TEST_F(RunJournalTest, KeepsTheLastWholeEntryOfThisBackEndAndSupplierOnly) {
  std::string text;
  text += journal_line(entry("101", "11111111", "A"));
  text += journal_line({"http://other/admin/", kHost, "102", "22222222", "B", false});
  text += journal_line({kRoot, "127.0.0.1:1", "103", "33333333", "C", false});
  text += "malformed line\n";
  text += journal_line(entry("101", "44444444", "A"));
  text += journal_line(entry("201", "55555555", "A1", true));
  JournalEntry pages = entry("202", "77777777", "A2");
  pages.goods_pages = 3;
  text += journal_line(pages);
  // Torn: no line end.
  const std::string torn = journal_line(entry("104", "66666666", "D"));
  text += torn.substr(0, torn.size() - 1);
  test::write_file(path(), text);

  const RunJournal journal(path(), kRoot, kHost);
  ASSERT_TRUE(journal.find("101"));
  EXPECT_EQ(journal.find("101")->backend_id, "44444444");
  EXPECT_FALSE(journal.find("102"));
  EXPECT_FALSE(journal.find("103"));
  EXPECT_FALSE(journal.find("104"));
  // The goods line is no directory entry.
  EXPECT_FALSE(journal.find("201"));
  EXPECT_TRUE(journal.goods_record("201", "55555555").all_pages_docked);
  EXPECT_FALSE(journal.goods_record("201", "00000000").counted_pages());
  EXPECT_FALSE(journal.find("202"));
  EXPECT_FALSE(journal.goods_record("202", "77777777").all_pages_docked);
  EXPECT_EQ(journal.goods_record("202", "77777777").docked_pages, 3);
  EXPECT_FALSE(journal.goods_record("202", "00000000").counted_pages());
}

// A batch save is noted before it is sent; a later line settles it (docked,
// or surely not taken). A note left open is a page of unknown fate: dealt
// with, so not sent again, and named.
TEST_F(RunJournalTest, APageNotedBeforeItsBatchSaveStaysUnconfirmedUntilSettled) {
  {
    const test::OlderJournal journal(path(), kRoot, kHost);
    EXPECT_TRUE(journal.unconfirmed_page("201", "11111111", "A1", 1));
    EXPECT_TRUE(journal.goods_pages("201", "11111111", "A1", 1));
    EXPECT_TRUE(journal.unconfirmed_page("201", "11111111", "A1", 2));
    EXPECT_TRUE(journal.unconfirmed_page("202", "22222222", "A2", 1));
    EXPECT_TRUE(journal.unsent_page("202", "22222222", "A2", 1));
    EXPECT_TRUE(journal.unconfirmed_page("203", "33333333", "A3", 1));
  }
  const RunJournal journal(path(), kRoot, kHost);
  const GoodsRecord a1 = journal.goods_record("201", "11111111");
  EXPECT_THAT(a1.unconfirmed_pages, ElementsAre(2));
  EXPECT_EQ(a1.docked_pages, 1);
  const GoodsRecord a2 = journal.goods_record("202", "22222222");
  EXPECT_THAT(a2.unconfirmed_pages, ::testing::IsEmpty());
  EXPECT_FALSE(a2.counted_pages());
  EXPECT_THAT(journal.goods_record("203", "33333333").unconfirmed_pages, ElementsAre(1));
  EXPECT_FALSE(journal.goods_record("203", "00000000").counted_pages());
  // None of these is a directory line.
  EXPECT_FALSE(journal.find("203"));
}

// Only a journal that is not there is an empty one.
TEST_F(RunJournalTest, AJournalThatCannotBeOpenedIsUnreadable) {
  EXPECT_TRUE(RunJournal(dir.path() / "none.txt", kRoot, kHost).readable());
  test::write_file(dir.path() / "plain", "x");
  EXPECT_FALSE(RunJournal(dir.path() / "plain" / "journal.txt", kRoot, kHost).readable());
#ifndef _WIN32  // links need rights that a Windows user does not have by default
  std::filesystem::create_symlink(dir.path() / "b", dir.path() / "a");
  std::filesystem::create_symlink(dir.path() / "a", dir.path() / "b");
  EXPECT_FALSE(RunJournal(dir.path() / "a", kRoot, kHost).readable());
#endif
}

// The back-end ids the journal gives to other supplier directories: a
// directory that one of them owns stands for no other note.
TEST_F(RunJournalTest, ClaimedIdsAreThoseOfOtherItemsLastLines) {
  RunJournal journal(path(), kRoot, kHost);
  journal.add_directory("201", "", "A1", "0a0a0a0a");
  journal.add_directory("203", "", "A1", "0b0b0b0b");
  journal.add_directory("203", "33333333", "A1", "0b0b0b0b");
  journal.add_directory("204", "", "X", "0");
  journal.add_directory("204", "", "X", "0", true);
  journal.add_directory("205", "55555555", "Y", "0");
  journal.add_directory("205", "", "Y", "0", true);
  EXPECT_EQ(journal.claimed_ids("201"), (std::set<Text>{"33333333"}));
  EXPECT_EQ(journal.claimed_ids("203"), (std::set<Text>{}));
}

// Asked before every save: what other items claim follows the lines added
// since the last time it was asked.
TEST_F(RunJournalTest, ClaimedIdsFollowTheLinesAddedAfterTheyWereAsked) {
  {
    RunJournal earlier(path(), kRoot, kHost);
    earlier.add_directory("201", "11111111", "A1", "0a0a0a0a");
  }
  RunJournal journal(path(), kRoot, kHost);
  EXPECT_EQ(journal.claimed_ids("999"), (std::set<Text>{"11111111"}));
  journal.add_directory("202", "22222222", "A2", "0a0a0a0a");
  // A1's last line now says its save did not take effect: its claim goes.
  journal.add_directory("201", "", "A1", "0a0a0a0a", true);
  journal.add_directory("203", "22222222", "A3", "0a0a0a0a");
  EXPECT_EQ(journal.claimed_ids("999"), (std::set<Text>{"22222222"}));
  EXPECT_EQ(journal.claimed_ids("202"), (std::set<Text>{"22222222"})) << "A3 claims it too";
  journal.add_directory("203", "33333333", "A3", "0a0a0a0a");
  EXPECT_EQ(journal.claimed_ids("202"), (std::set<Text>{"33333333"}));
  EXPECT_EQ(journal.claimed_ids("203"), (std::set<Text>{"22222222"}));
  // The file says the same to the next run.
  const RunJournal again(path(), kRoot, kHost);
  EXPECT_EQ(again.claimed_ids("999"), (std::set<Text>{"22222222", "33333333"}));
}

TEST_F(RunJournalTest, AnEntryAfterATornLineIsWrittenWholeAndReadBack) {
  const std::string torn = journal_line(entry("104", "66666666", "D"));
  test::write_file(path(), torn.substr(0, 12));
  RunJournal journal(path(), kRoot, kHost);
  EXPECT_TRUE(journal.add_directory("101", "11111111", "A", "0"));
  EXPECT_TRUE(journal.add_docked_ids("201", "22222222", "A1", {"g1"}));
  // Saved, its id not read.
  EXPECT_TRUE(journal.add_directory("202", "", "A2", "11111111"));

  const RunJournal again(path(), kRoot, kHost);
  ASSERT_TRUE(again.find("101"));
  EXPECT_EQ(again.find("101")->name, "A");
  EXPECT_EQ(again.goods_record("201", "22222222").docked, (std::set<Text>{"g1"}));
  ASSERT_TRUE(again.find("202"));
  EXPECT_EQ(again.find("202")->backend_id, "");
  JournalEntry a = entry("101", "11111111", "A");
  a.parent_id = "0";
  JournalEntry a1 = entry("201", "22222222", "A1");
  a1.ids = JournalEntry::Ids::docked;
  a1.good_ids = {"g1"};
  JournalEntry a2 = entry("202", "", "A2");
  a2.parent_id = "11111111";
  // The torn tail is cut off, not ended: see ATornTailNeverBecomesAnEntry.
  EXPECT_EQ(test::read_file(path()), journal_line(a) + journal_line(a1) + journal_line(a2));
}

// A power cut inside a line leaves its start without a line end. Ended by
// the next append, a line torn inside its name would read as a directory of
// a shorter name, and the run after would find that name missing and save
// the directory a second time.
TEST_F(RunJournalTest, ATornTailNeverBecomesAnEntry) {
  JournalEntry a = entry("101", "11111111", "A");
  a.parent_id = "0";
  const std::string whole = journal_line(a);
  const std::string torn = journal_line(entry("201", "", "A1"));
  // Cut inside the name: "...\t201\t\tA".
  const std::string cut = torn.substr(0, torn.size() - 2);
  ASSERT_TRUE(parse_journal_line(cut)) << "the torn piece alone reads as a line";
  for (const std::string& before : {whole + cut, cut}) {
    test::write_file(path(), before);
    {
      RunJournal journal(path(), kRoot, kHost);
      EXPECT_FALSE(journal.find("201"));
      EXPECT_TRUE(journal.add_directory("202", "22222222", "A2", "11111111"));
      EXPECT_TRUE(journal.add_directory("203", "33333333", "A3", "11111111"));
    }
    const RunJournal again(path(), kRoot, kHost);
    EXPECT_FALSE(again.find("201")) << "the torn line was read as a directory";
    ASSERT_TRUE(again.find("202"));
    ASSERT_TRUE(again.find("203"));
    JournalEntry a2 = entry("202", "22222222", "A2"), a3 = entry("203", "33333333", "A3");
    a2.parent_id = a3.parent_id = "11111111";
    EXPECT_EQ(test::read_file(path()),
              before.substr(0, before.size() - cut.size()) + journal_line(a2) + journal_line(a3));
  }
}

#ifdef __linux__
// A full disk takes part of a line and refuses the rest. The note failed:
// the caller hears so, and nothing of it may stay in the file, or the next
// line would end it and make it read as a note that was written. A file
// size limit makes the disk full for this process alone.
TEST_F(RunJournalTest, ALineAFullDiskCutShortLeavesNothingBehind) {
  JournalEntry a = entry("101", "11111111", "A");
  a.parent_id = "0";
  test::write_file(path(), journal_line(a));
  const std::string held = test::read_file(path());
  RunJournal journal(path(), kRoot, kHost);
  const std::string note = journal_line(entry("201", "", "ABCD"));
  // Room for the note up to "AB" of its name: a directory line by itself.
  const std::size_t room = note.find("ABCD") + 2;
  ASSERT_TRUE(parse_journal_line(note.substr(0, room)));

  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = held.size() + room;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  const bool written = journal.add_directory("201", "", "ABCD", "11111111");
  limit.rlim_cur = soft;
  setrlimit(RLIMIT_FSIZE, &limit);
  sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_FALSE(written);
  EXPECT_EQ(test::read_file(path()), held);
  // Room again: the next line is whole, and nothing of the failed one reads.
  EXPECT_TRUE(journal.add_directory("202", "22222222", "A2", "11111111"));
  const RunJournal again(path(), kRoot, kHost);
  EXPECT_FALSE(again.find("201"));
  ASSERT_TRUE(again.find("202"));
  ASSERT_TRUE(again.find("101"));
}
#endif

TEST_F(RunJournalTest, AMissingFileIsAnEmptyJournalAndAnUnwritableOneSaysSo) {
  test::write_file(dir.path() / "plain", "x");
  RunJournal journal(dir.path() / "plain" / "journal.txt", kRoot, kHost);
  EXPECT_FALSE(journal.find("101"));
  EXPECT_FALSE(journal.add_directory("101", "11111111", "A", "0"));
  // Still known for the rest of the run.
  ASSERT_TRUE(journal.find("101"));
  EXPECT_EQ(journal.find("101")->backend_id, "11111111");
}

TEST(RunRecordTest, SummaryLineAndFileName) {
  EXPECT_EQ(ansi_to_utf8(run_summary_line({3, 1, 2, 45, {}})),
            "本次对接：新建目录3个，跳过1个，未建2个，对接商品45个\r\n");
  EXPECT_EQ(ansi_to_utf8(run_summary_line(
                {0, 2, 0, 0, {utf8_to_ansi("A1的商品第1页"), utf8_to_ansi("B1的商品第3页")}})),
            "本次对接：新建目录0个，跳过2个，未建0个，对接商品0个，未确认是否已对接：A1的商品第1页、B1的商品"
            "第3页\r\n");
  EXPECT_EQ(run_log_file_name({2026, 1, 2, 3, 4, 5}), "对接日志-20260102-030405.txt");
}

TEST(RunRecordTest, ARunInTheSameSecondGetsAFileOfItsOwn) {
  TempDir dir;
  const LocalTime at{2026, 12, 11, 16, 5, 9};
  const std::vector<Text> first = {"a\r\n", utf8_to_ansi("乙\r\n")};
  const auto one = write_run_log(dir.path().string(), at, first);
  const auto two = write_run_log(dir.path().string(), at, {"b\r\n"});
  EXPECT_EQ(one, files_path(dir.path().string(), "对接日志-20261211-160509.txt"));
  EXPECT_EQ(two, files_path(dir.path().string(), "对接日志-20261211-160509-2.txt"));
  EXPECT_EQ(test::read_file(one), first[0] + first[1]);
  EXPECT_EQ(test::read_file(two), "b\r\n");
}

TEST(RunRecordTest, AnUnwritableDirectoryGivesNoPath) {
  TempDir dir;
  test::write_file(dir.path() / "plain", "x");
  EXPECT_TRUE(write_run_log((dir.path() / "plain").string(), {}, {"a\r\n"}).empty());
}

}  // namespace
}  // namespace korvani

namespace korvani {
namespace {

TEST_F(RunJournalTest, ASaveIsNotedBeforeItIsSentAndThenWithItsIdOrAsUnsaved) {
  RunJournal journal(path(), kRoot, kHost);
  EXPECT_TRUE(journal.add_directory("101", "", "A", "0"));
  EXPECT_TRUE(journal.add_directory("101", "11111111", "A", "0"));
  EXPECT_TRUE(journal.add_directory("201", "", "A1", "11111111"));
  EXPECT_TRUE(journal.add_directory("202", "", "A2", "11111111"));
  EXPECT_TRUE(journal.add_directory("202", "", "A2", "11111111", true));

  const RunJournal again(path(), kRoot, kHost);
  ASSERT_TRUE(again.find("101"));
  EXPECT_EQ(again.find("101")->backend_id, "11111111");
  EXPECT_EQ(again.find("101")->parent_id, "0");
  // Sent, and nothing more known: the next run looks for it by name.
  ASSERT_TRUE(again.find("201"));
  EXPECT_EQ(again.find("201")->backend_id, "");
  EXPECT_EQ(again.find("201")->parent_id, "11111111");
  // Certainly not made.
  EXPECT_FALSE(again.find("202"));
}

TEST_F(RunJournalTest, EntriesOfTheSameBackEndTypedAnotherWayAreFound) {
  test::write_file(path(),
                   journal_line({"HTTP://127.0.0.1:8080/admin/", "127.0.0.1:9090", "101", "11111111", "A"}));
  const RunJournal journal(path(), "http://127.0.0.1:8080/admin/", kHost);
  ASSERT_TRUE(journal.find("101"));
  EXPECT_TRUE(journal.readable());
}

// Goods by id: each kind of line names its ids, whatever bytes they hold,
// on one ASCII line.
TEST(JournalIdsLineTest, GoodsIdsSurviveTheRoundTripOnOneAsciiLine) {
  const std::vector<Text> ids = {"10010101", "a,b", "50%", utf8_to_ansi("商品"), "x\ty"};
  for (const JournalEntry::Ids kind :
       {JournalEntry::Ids::docked, JournalEntry::Ids::unconfirmed, JournalEntry::Ids::unsent}) {
    JournalEntry written = entry("201", "0a1b2c3d", "A1");
    written.ids = kind;
    written.good_ids = ids;
    const std::string line = journal_line(written);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    for (unsigned char c : line.substr(0, line.size() - 1)) EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F));
    const auto read = parse_journal_line(line.substr(0, line.size() - 1));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ids, kind);
    EXPECT_EQ(read->good_ids, ids);
    EXPECT_FALSE(read->is_directory());
  }
  JournalEntry settled = entry("201", "0a1b2c3d", "A1");
  settled.by_ids = true;
  const std::string line = journal_line(settled);
  EXPECT_EQ(line, "http://127.0.0.1:8080/admin/\t127.0.0.1:9090\t201\t0a1b2c3d\tA1\tby-ids\n");
  const auto read = parse_journal_line(line.substr(0, line.size() - 1));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->by_ids);
  EXPECT_FALSE(read->is_directory());
  // The lines as earlier runs wrote them are read as before.
  const auto pages = parse_journal_line("r\th\t1\t0a1b2c3d\tA\tpages:3");
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->goods_pages, 3);
  EXPECT_EQ(pages->ids, JournalEntry::Ids::none);
}

// The goods of one directory as its lines say in order: a batch save noted
// before it goes out stays unconfirmed until its ids are docked or surely not
// taken; page lines count until a by-ids line settles them.
TEST_F(RunJournalTest, GoodsByIdAreSettledInTheOrderOfTheirLines) {
  auto ids = [](std::initializer_list<const char*> list) {
    return std::vector<Text>(list.begin(), list.end());
  };
  {
    RunJournal journal(path(), kRoot, kHost);
    const test::OlderJournal older(path(), kRoot, kHost);
    // Written by an earlier version: pages, then a page of unknown fate.
    EXPECT_TRUE(older.goods_pages("201", "11111111", "A1", 1));
    EXPECT_TRUE(older.unconfirmed_page("201", "11111111", "A1", 2));
    EXPECT_TRUE(journal.add_unconfirmed_ids("201", "11111111", "A1", ids({"1", "2", "3"})));
    EXPECT_TRUE(journal.add_docked_ids("201", "11111111", "A1", ids({"1", "2"})));
    EXPECT_TRUE(journal.add_unconfirmed_ids("201", "11111111", "A1", ids({"4", "5", "1"})));
    EXPECT_TRUE(journal.add_unsent_ids("201", "11111111", "A1", ids({"5"})));
    // Another directory, the same supplier directory in another back-end directory.
    EXPECT_TRUE(journal.add_docked_ids("202", "22222222", "A2", ids({"9"})));
    EXPECT_TRUE(journal.add_docked_ids("201", "33333333", "A1", ids({"8"})));
    EXPECT_TRUE(older.goods_pages("203", "44444444", "A3", 2));
    EXPECT_TRUE(older.all_goods_docked("203", "44444444", "A3"));
    // Settled, then an earlier version ran again.
    EXPECT_TRUE(older.goods_pages("204", "55555555", "A4", 2));
    EXPECT_TRUE(journal.add_docked_ids("204", "55555555", "A4", ids({"7"})));
    EXPECT_TRUE(journal.add_by_ids("204", "55555555", "A4"));
    EXPECT_TRUE(older.unconfirmed_page("204", "55555555", "A4", 4));
    // Nothing to write.
    EXPECT_TRUE(journal.add_docked_ids("205", "66666666", "A5", {}));
    EXPECT_TRUE(journal.add_directory("206", "77777777", "A6", "0a0a0a0a"));
    EXPECT_TRUE(journal.add_docked_ids("206", "77777777", "A6", ids({"6"})));
    EXPECT_TRUE(journal.add_by_ids("206", "77777777", "A6"));
  }
  const RunJournal journal(path(), kRoot, kHost);
  const GoodsRecord a1 = journal.goods_record("201", "11111111");
  EXPECT_EQ(a1.docked, (std::set<Text>{"1", "2"}));
  EXPECT_EQ(a1.unconfirmed, (std::set<Text>{"3", "4"}));
  EXPECT_EQ(a1.docked_pages, 1);
  EXPECT_THAT(a1.unconfirmed_pages, ElementsAre(2));
  EXPECT_FALSE(a1.all_pages_docked);
  EXPECT_TRUE(a1.counted_pages());
  EXPECT_EQ(journal.goods_record("202", "22222222").docked, (std::set<Text>{"9"}));
  EXPECT_EQ(journal.goods_record("201", "33333333").docked, (std::set<Text>{"8"}));
  EXPECT_FALSE(journal.goods_record("201", "33333333").counted_pages());
  const GoodsRecord a3 = journal.goods_record("203", "44444444");
  EXPECT_TRUE(a3.all_pages_docked);
  EXPECT_EQ(a3.docked_pages, 2);
  EXPECT_TRUE(a3.docked.empty());
  const GoodsRecord a4 = journal.goods_record("204", "55555555");
  EXPECT_EQ(a4.docked, (std::set<Text>{"7"}));
  EXPECT_EQ(a4.docked_pages, 0);
  EXPECT_THAT(a4.unconfirmed_pages, ElementsAre(4));
  EXPECT_FALSE(journal.goods_record("205", "66666666").counted_pages());
  EXPECT_TRUE(journal.goods_record("205", "66666666").docked.empty());
  // No goods line is a directory line.
  EXPECT_FALSE(journal.find("201"));
  EXPECT_FALSE(journal.find("204"));
  ASSERT_TRUE(journal.find("206"));
  EXPECT_EQ(journal.find("206")->parent_id, "0a0a0a0a");
  // One line a write, each whole.
  const std::string text = test::read_file(path());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
}

TEST_F(RunJournalTest, ManyGoodsIdsGoOnSeveralLinesOfAtMostAHundred) {
  std::vector<Text> ids;
  for (int i = 1; i <= 250; ++i) ids.push_back(std::to_string(1000 + i));
  {
    RunJournal journal(path(), kRoot, kHost);
    EXPECT_TRUE(journal.add_docked_ids("201", "11111111", "A1", ids));
  }
  const std::string text = test::read_file(path());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  const RunJournal journal(path(), kRoot, kHost);
  EXPECT_EQ(journal.goods_record("201", "11111111").docked, std::set<Text>(ids.begin(), ids.end()));
}

TEST_F(RunJournalTest, GoodsIdsThatCannotBeWrittenAreKeptForTheRunAndSaidSo) {
  test::write_file(dir.path() / "plain", "x");
  RunJournal journal(dir.path() / "plain" / "journal.txt", kRoot, kHost);
  EXPECT_FALSE(journal.add_unconfirmed_ids("201", "11111111", "A1", {"1"}));
  EXPECT_EQ(journal.goods_record("201", "11111111").unconfirmed, (std::set<Text>{"1"}));
}

TEST_F(RunJournalTest, AJournalThatIsThereButCannotBeReadSaysSo) {
  // A directory where the file should be: there, and no file to read.
  std::filesystem::create_directories(path());
  const RunJournal journal(path(), kRoot, kHost);
  EXPECT_FALSE(journal.readable());
  const RunJournal missing(dir.path() / "none.txt", kRoot, kHost);
  EXPECT_TRUE(missing.readable());
}

}  // namespace
}  // namespace korvani

namespace korvani {
namespace {

// ------------------------------------------------- journals in two folders

// Versions that chose the files folder afresh at every start left a journal
// in each: the runs of one never saw the other's lines. Both are read, each
// by its own order; the other is never written.
class TwoJournalsTest : public RunJournalTest {
 protected:
  std::filesystem::path other() const { return dir.path() / "other.txt"; }
  RunJournal both() const { return RunJournal(path(), kRoot, kHost, other()); }
};

// One supplier directory's lines, as a run writes them: "note" before a
// save, "id" once it made the directory, "unsaved" once it surely did not.
void write_lines(const std::filesystem::path& file, const std::vector<std::string>& lines) {
  RunJournal journal(file, kRoot, kHost);
  for (const std::string& line : lines) {
    if (line == "note") journal.add_directory("101", "", "A", "0", false, std::vector<Text>{});
    if (line == "unsaved") journal.add_directory("101", "", "A", "0", true);
    if (line.rfind("id:", 0) == 0) journal.add_directory("101", line.substr(3), "A", "0");
  }
}

struct TwoFilesCase {
  const char* note;
  std::vector<std::string> other;
  std::vector<std::string> own;
  const char* found;  // the back-end id find answers; "note" an id-less note; "" nothing
};

const TwoFilesCase two_files_cases[] = {
    {"made by the other file's runs only", {"note", "id:5"}, {}, "5"},
    {"made by this file's runs only", {}, {"note", "id:9"}, "9"},
    {"a later save this file saw fail undoes nothing the other made",
     {"note", "id:5"},
     {"note", "unsaved"},
     "5"},
    {"a save of open fate here leaves the other's directory standing", {"id:5"}, {"note"}, "5"},
    {"a save the other saw fail stands for nothing made here", {"note", "unsaved"}, {"id:9"}, "9"},
    {"made in both, this file's is taken", {"id:5"}, {"id:9"}, "9"},
    {"only a save of open fate in the other, failed here", {"note"}, {"note", "unsaved"}, "note"},
    {"only a save of open fate here, failed in the other", {"unsaved"}, {"note"}, "note"},
    {"failed in both", {"note", "unsaved"}, {"note", "unsaved"}, ""},
    {"each file by its own last line", {"id:5", "note", "unsaved"}, {"id:9", "note", "unsaved"}, ""},
};

class TwoFilesDirectoryTest : public TwoJournalsTest, public ::testing::WithParamInterface<TwoFilesCase> {};

TEST_P(TwoFilesDirectoryTest, NothingEitherFileSawMadeIsTakenAsUnmade) {
  const TwoFilesCase& c = GetParam();
  write_lines(other(), c.other);
  write_lines(path(), c.own);
  const RunJournal journal = both();
  const JournalEntry* found = journal.find("101");
  const std::string want = c.found;
  if (want.empty()) {
    EXPECT_FALSE(found);
  } else {
    ASSERT_TRUE(found);
    EXPECT_EQ(found->backend_id, want == "note" ? "" : want);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TwoFilesDirectoryTest, ::testing::ValuesIn(two_files_cases),
                         test::NamedAfterNote());

// A directory each file saw made for one supplier directory may both stand
// in the back end: neither is another item's to take, both are this one's.
TEST_F(TwoJournalsTest, TheDirectoriesEitherFileGivesAnItemAreClaimedByIt) {
  write_lines(other(), {"id:5"});
  write_lines(path(), {"id:9"});
  // Another supplier in this back end, in the other file only.
  test::write_file(other(), test::read_file(other()) +
                                journal_line({kRoot, "127.0.0.1:1", "301", "77777777", "Z", false}));
  RunJournal journal = both();
  EXPECT_EQ(journal.claimed_ids("999"), (std::set<Text>{"5", "9", "77777777"}));
  EXPECT_TRUE(journal.claimed_ids("101").count("77777777"));
  EXPECT_FALSE(journal.claimed_by_other("5", "101"));
  EXPECT_FALSE(journal.claimed_by_other("9", "101"));
  EXPECT_TRUE(journal.claimed_by_other("5", "999"));
  // Lines this run adds go with this file: the other's claim stays.
  journal.add_directory("101", "", "A", "0", true);
  EXPECT_EQ(journal.claimed_ids("999"), (std::set<Text>{"5", "77777777"}));
  ASSERT_TRUE(journal.find("101"));
  EXPECT_EQ(journal.find("101")->backend_id, "5");
}

// A goods line settles only the lines of its own file: a batch save one file
// noted before it went out stays of unknown fate whatever the other's runs
// sent, unless they docked those very goods.
TEST_F(TwoJournalsTest, GoodsOfUnknownFateInEitherStaySoUnlessEitherDockedThem) {
  auto ids = [](std::initializer_list<const char*> list) {
    return std::vector<Text>(list.begin(), list.end());
  };
  {
    RunJournal theirs(other(), kRoot, kHost);
    theirs.add_docked_ids("201", "11111111", "A1", ids({"1"}));
    theirs.add_unconfirmed_ids("201", "11111111", "A1", ids({"2", "3"}));
    const test::OlderJournal older(other(), kRoot, kHost);
    older.goods_pages("202", "22222222", "A2", 1);
    older.unconfirmed_page("202", "22222222", "A2", 3);
    older.unconfirmed_page("202", "22222222", "A2", 5);
  }
  {
    RunJournal ours(path(), kRoot, kHost);
    ours.add_unconfirmed_ids("201", "11111111", "A1", ids({"2", "4"}));
    ours.add_unsent_ids("201", "11111111", "A1", ids({"2", "4"}));
    ours.add_docked_ids("201", "11111111", "A1", ids({"3"}));
    const test::OlderJournal older(path(), kRoot, kHost);
    older.unconfirmed_page("202", "22222222", "A2", 2);
    older.unsent_page("202", "22222222", "A2", 3);
    older.goods_pages("202", "22222222", "A2", 4);
  }
  const RunJournal journal = both();
  const GoodsRecord a1 = journal.goods_record("201", "11111111");
  EXPECT_EQ(a1.docked, (std::set<Text>{"1", "3"}));
  EXPECT_EQ(a1.unconfirmed, (std::set<Text>{"2"}));
  const GoodsRecord a2 = journal.goods_record("202", "22222222");
  EXPECT_EQ(a2.docked_pages, 4);
  EXPECT_THAT(a2.unconfirmed_pages, ElementsAre(5));
}

// The other file is read and never written: this run's lines go to its own
// journal alone, and the other's lines of other back ends stay as they were.
TEST_F(TwoJournalsTest, TheOtherFileIsNeverWritten) {
  write_lines(other(), {"id:5"});
  const std::string stranger = journal_line({"http://other/admin/", kHost, "101", "88888888", "A", false});
  test::write_file(other(), test::read_file(other()) + stranger);
  const std::string before = test::read_file(other());
  RunJournal journal = both();
  EXPECT_TRUE(journal.add_directory("102", "66666666", "B", "0"));
  EXPECT_EQ(test::read_file(other()), before);
  EXPECT_NE(test::read_file(path()).find("66666666"), std::string::npos);
  const RunJournal again = both();
  ASSERT_TRUE(again.find("102"));
  ASSERT_TRUE(again.find("101"));
  EXPECT_EQ(again.find("101")->backend_id, "5");
}

// What earlier runs made is unknown when either file is there and cannot be
// read, and the one that could not be is named.
TEST_F(TwoJournalsTest, EitherFileUnreadableMakesTheJournalUnreadableAndIsNamed) {
  write_lines(path(), {"id:9"});
  std::filesystem::create_directories(other());
  const RunJournal journal = both();
  EXPECT_FALSE(journal.readable());
  EXPECT_EQ(journal.unreadable_file(), other());
  EXPECT_TRUE(RunJournal(path(), kRoot, kHost, dir.path() / "none.txt").readable());
}

}  // namespace
}  // namespace korvani
