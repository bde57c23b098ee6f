// One directory's goods brought up to date, with the run's requests played
// by a fake and the journal a real file: what is sent, what is noted before
// and after, and what a later update makes of it.
#include "docking/goods_update_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>

#include "support/older_journal.h"
#include "support/test_support.h"

namespace korvani {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Batches = std::vector<std::vector<Text>>;
using Outcome = ReadGoodsPage::Outcome;

constexpr int kPerPage = 3;
const Text kRoot = "http://127.0.0.1:8080/admin/";
const Text kHost = "127.0.0.1:9090";
const Text kDir = "201";
const Text kBackendId = "0a1b2c3d";

class FakeSteps : public GoodsUpdateSteps {
 public:
  GoodsPages listed;                       // what the supplier lists now
  std::map<int, Outcome> page_outcomes;    // pages that do not come whole
  std::deque<BatchOutcome> batch_answers;  // docked when none is left
  std::optional<int> stop_before_batch;    // the user stops before this batch (from 0)
  bool send_without_note = false;          // what the run answers when a note cannot be written
  bool window_gone_at_pause = false;

  std::vector<int> pages_read;
  Batches sent;
  std::vector<Text> log_lines;
  int pauses = 0;
  int unwritable = 0;

  ReadGoodsPage read_goods_page(int number) override {
    pages_read.push_back(number);
    ReadGoodsPage page;
    page.outcome = page_outcomes.count(number) ? page_outcomes[number] : Outcome::read;
    if (page.outcome == Outcome::read && number <= static_cast<int>(listed.size()))
      page.ids = listed[static_cast<std::size_t>(number - 1)];
    return page;
  }
  BatchOutcome send_batch(const std::vector<Text>& ids) override {
    sent.push_back(ids);
    if (batch_answers.empty()) return BatchOutcome::docked;
    const BatchOutcome answer = batch_answers.front();
    batch_answers.pop_front();
    return answer;
  }
  bool log(const Text& line) override {
    log_lines.push_back(ansi_to_utf8(line));
    return true;
  }
  bool pause() override {
    ++pauses;
    return !window_gone_at_pause;
  }
  bool stopped() override { return stop_before_batch && *stop_before_batch == static_cast<int>(sent.size()); }
  bool note_not_written() override { return send_without_note; }
  void journal_unwritable() override { ++unwritable; }

  std::string log_text() const {
    std::string all;
    for (const Text& line : log_lines) all += line;
    return all;
  }
};

class GoodsUpdateRunTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir.path() / "journal.txt"; }
  RunJournal journal() const { return RunJournal(path(), kRoot, kHost); }

  DirectoryGoodsUpdate update(FakeSteps& steps, int max_pages = 50) {
    RunJournal j = journal();
    return update_directory_goods(steps, &j, kDir, kBackendId, "A1", kPerPage, max_pages);
  }
  GoodsRecord record() const { return journal().goods_record(kDir, kBackendId); }
  void docked_before(std::vector<Text> ids) { journal().add_docked_ids(kDir, kBackendId, "A1", ids); }

  test::TempDir dir;
};

TEST_F(GoodsUpdateRunTest, DocksOnlyTheNewGoodsAndASecondUpdateWritesNothing) {
  docked_before({"a", "b", "c", "d"});
  FakeSteps steps;
  steps.listed = {{"a", "b", "c"}, {"d", "e"}};
  const DirectoryGoodsUpdate first = update(steps);
  EXPECT_TRUE(first.go_on);
  EXPECT_EQ(steps.sent, (Batches{{"e"}}));
  EXPECT_EQ(steps.pauses, 1);
  EXPECT_EQ(first.docked, 1);
  EXPECT_THAT(steps.pages_read, ElementsAre(1, 2));
  EXPECT_THAT(steps.log_text(), HasSubstr("A1：新商品1个，已对接4个\r\n"));
  EXPECT_EQ(record().docked, (std::set<Text>{"a", "b", "c", "d", "e"}));
  EXPECT_THAT(record().unconfirmed, IsEmpty());

  // Nothing new: the pages are read, nothing is written, not even a note.
  const std::string journal_text = test::read_file(path());
  FakeSteps again;
  again.listed = steps.listed;
  const DirectoryGoodsUpdate second = update(again);
  EXPECT_TRUE(second.go_on);
  EXPECT_THAT(again.sent, IsEmpty());
  EXPECT_EQ(again.pauses, 0);
  EXPECT_THAT(again.pages_read, ElementsAre(1, 2));
  EXPECT_EQ(again.log_text(), "A1：新商品0个，已对接5个\r\n");
  EXPECT_EQ(test::read_file(path()), journal_text);
}

TEST_F(GoodsUpdateRunTest, ManyNewGoodsGoInBatchSavesOfAPageEachFollowedByThePause) {
  FakeSteps steps;
  steps.listed = {{"a", "b", "c"}, {"d", "e", "f"}, {"g"}};
  update(steps);
  EXPECT_EQ(steps.sent, (Batches{{"a", "b", "c"}, {"d", "e", "f"}, {"g"}}));
  EXPECT_EQ(steps.pauses, 3);
}

// The fate of each batch save, and what the next update makes of it.
struct FateCase {
  const char* note;
  BatchOutcome answer;
  bool go_on;
  Batches sent_next;  // by the next update
  const char* said;
  std::vector<Text> named;
};

class BatchFateTest : public GoodsUpdateRunTest, public ::testing::WithParamInterface<FateCase> {};

TEST_P(BatchFateTest, AGoodsOfUnknownFateIsNeverSentAgainAndOneSurelyNotTakenIs) {
  const FateCase& c = GetParam();
  docked_before({"a"});
  FakeSteps steps;
  steps.listed = {{"a", "b", "c"}, {"d"}};
  steps.batch_answers = {c.answer};
  const DirectoryGoodsUpdate first = update(steps);
  EXPECT_EQ(first.go_on, c.go_on);
  EXPECT_EQ(first.docked, 0);
  EXPECT_THAT(steps.log_text(), HasSubstr(c.said));
  EXPECT_EQ(first.unconfirmed, c.named);

  FakeSteps next;
  next.listed = steps.listed;
  const DirectoryGoodsUpdate second = update(next);
  EXPECT_EQ(next.sent, c.sent_next);
  if (c.sent_next.empty()) {
    EXPECT_EQ(record().unconfirmed, (std::set<Text>{"b", "c", "d"}));
    EXPECT_THAT(next.log_text(),
                HasSubstr("A1的商品上次对接未确认是否已对接，未再次提交，请在后台查看：b、c、d\r\n"));
    EXPECT_EQ(second.unconfirmed, (std::vector<Text>{utf8_to_ansi("A1的3个商品")}));
  } else {
    EXPECT_EQ(record().docked, (std::set<Text>{"a", "b", "c", "d"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fates, BatchFateTest,
    ::testing::Values(FateCase{"perhaps taken",
                               BatchOutcome::unknown,
                               true,
                               {},
                               "A1的3个新商品未确认是否已对接，未再次提交，请在后台查看\r\n",
                               {utf8_to_ansi("A1的3个新商品")}},
                      FateCase{"cut off by a closing window",
                               BatchOutcome::cut,
                               false,
                               {},
                               "A1的3个新商品未确认是否已对接",
                               {utf8_to_ansi("A1的3个新商品")}},
                      FateCase{"surely not taken",
                               BatchOutcome::not_docked,
                               true,
                               {{"b", "c", "d"}},
                               "A1的3个新商品未对接：后台未接受或未连上，下次对接再提交\r\n",
                               {}},
                      FateCase{"not sent: the run ended before it",
                               BatchOutcome::not_sent_run_ends,
                               false,
                               {{"b", "c", "d"}},
                               "",
                               {}}),
    test::NamedAfterNote());

TEST_F(GoodsUpdateRunTest, AfterABatchSaveOfUnknownFateTheDirectorysNextBatchesWait) {
  FakeSteps steps;
  steps.listed = {{"a", "b", "c"}, {"d", "e", "f"}, {"g"}};
  steps.batch_answers = {BatchOutcome::docked, BatchOutcome::unknown};
  update(steps);
  EXPECT_EQ(steps.sent, (Batches{{"a", "b", "c"}, {"d", "e", "f"}}));
  // The rest is new to the next update, and only the rest.
  FakeSteps next;
  next.listed = steps.listed;
  update(next);
  EXPECT_EQ(next.sent, (Batches{{"g"}}));
}

TEST_F(GoodsUpdateRunTest, PagesEndAtAShortPageAtAPageOfNothingNewOrAtTheBound) {
  FakeSteps repeated;  // a back end that answers its first page for every page
  repeated.listed = {{"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}};
  update(repeated);
  EXPECT_THAT(repeated.pages_read, ElementsAre(1, 2));
  EXPECT_EQ(repeated.sent, (Batches{{"a", "b", "c"}}));

  FakeSteps endless;
  for (int i = 0; i < 10; ++i)
    endless.listed.push_back(
        {"x" + std::to_string(3 * i), "x" + std::to_string(3 * i + 1), "x" + std::to_string(3 * i + 2)});
  update(endless, 4);
  EXPECT_THAT(endless.pages_read, ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(endless.sent.size(), 4u);

  FakeSteps empty;  // a page past the end: no goods, nothing to send
  update(empty);
  EXPECT_THAT(empty.pages_read, ElementsAre(1));
  EXPECT_THAT(empty.sent, IsEmpty());
}

// The bound on the pages asked is not the end of the list: goods got before
// that stand past it are not taken as no longer listed, and the log says
// the rest went unread.
TEST_F(GoodsUpdateRunTest, AListStillGoingAtTheBoundIsNotWhole) {
  docked_before({"x0", "x31"});
  FakeSteps endless;
  for (int i = 0; i < 11; ++i)
    endless.listed.push_back(
        {"x" + std::to_string(3 * i), "x" + std::to_string(3 * i + 1), "x" + std::to_string(3 * i + 2)});
  const DirectoryGoodsUpdate result = update(endless, 4);
  EXPECT_FALSE(result.listing_whole);
  EXPECT_EQ(result.update.delisted, 0);
  EXPECT_THAT(result.update.withdrawn, IsEmpty());
  EXPECT_THAT(endless.log_text(),
              HasSubstr("A1的商品超过4页，只读了前4页，其后的商品未对接，请在后台手动对接\r\n"));
}

TEST_F(GoodsUpdateRunTest, APageThatDidNotComeWholeCountsNothingAsDelistedAndDocksOnlyWhatWasRead) {
  docked_before({"a", "b", "c", "d", "z"});
  for (const Outcome outcome : {Outcome::unread, Outcome::cut_short}) {
    FakeSteps steps;
    steps.listed = {{"a", "n", "b"}, {"c", "d"}};
    steps.page_outcomes[2] = outcome;
    const DirectoryGoodsUpdate result = update(steps);
    EXPECT_FALSE(result.listing_whole);
    EXPECT_EQ(result.update.delisted, 0);
    EXPECT_THAT(result.update.withdrawn, IsEmpty());
    EXPECT_THAT(steps.log_text(),
                HasSubstr(outcome == Outcome::unread ? "A1的商品第2页未读到\r\n" : "A1的商品第2页未读完"));
    EXPECT_THAT(steps.log_text(),
                HasSubstr("A1：新商品" + std::string(outcome == Outcome::unread ? "1" : "0") + "个，已对接" +
                          (outcome == Outcome::unread ? "2" : "3") + "个\r\n"));
  }
}

TEST_F(GoodsUpdateRunTest, PageCountsOfAnOlderJournalAreSettledByIdOnceAndOnlyOverTheWholeList) {
  {
    const test::OlderJournal j(path(), kRoot, kHost);
    j.goods_pages(kDir, kBackendId, "A1", 1);
    j.goods_pages(kDir, kBackendId, "A1", 2);
    j.all_goods_docked(kDir, kBackendId, "A1");
  }
  // Not read whole: nothing is written, the page lines stay for the next run.
  FakeSteps partial;
  partial.listed = {{"a", "b", "c"}, {"d", "e"}};
  partial.page_outcomes[2] = Outcome::unread;
  update(partial);
  EXPECT_THAT(partial.sent, IsEmpty());
  EXPECT_THAT(partial.log_text(),
              HasSubstr("A1的商品未读全，旧对接记录只记了页数，本次不对接，留待下次对接\r\n"));
  EXPECT_TRUE(record().counted_pages());

  FakeSteps steps;
  steps.listed = {{"a", "b", "c"}, {"d", "e"}};
  update(steps);
  // A page count cannot say which goods stood on the pages docked: every
  // goods listed is held, named, and written by id as of unknown fate, none
  // as docked.
  EXPECT_THAT(steps.sent, IsEmpty());
  EXPECT_THAT(steps.log_text(), HasSubstr("A1：旧对接记录只记了页数，无法确定哪些商品已对接\r\n"));
  EXPECT_THAT(steps.log_text(),
              HasSubstr("A1的商品上次对接未确认是否已对接，未再次提交，请在后台查看：a、b、c、d、e\r\n"));
  EXPECT_THAT(steps.log_text(), HasSubstr("A1：新商品0个，已对接0个\r\n"));
  EXPECT_FALSE(record().counted_pages());
  EXPECT_THAT(record().docked, IsEmpty());
  EXPECT_EQ(record().unconfirmed, (std::set<Text>{"a", "b", "c", "d", "e"}));

  // From now on by id: a goods put first moves every place, and is the only one sent.
  FakeSteps later;
  later.listed = {{"n", "a", "b"}, {"c", "d", "e"}};
  update(later);
  EXPECT_EQ(later.sent, (Batches{{"n"}}));
}

TEST_F(GoodsUpdateRunTest, ANoteThatCannotBeWrittenStopsTheWriteUnlessTheRunSendsAnyway) {
  test::write_file(dir.path() / "plain", "x");
  for (const bool anyway : {false, true}) {
    RunJournal j(dir.path() / "plain" / "journal.txt", kRoot, kHost);
    FakeSteps steps;
    steps.listed = {{"a"}};
    steps.send_without_note = anyway;
    const DirectoryGoodsUpdate result =
        update_directory_goods(steps, &j, kDir, kBackendId, "A1", kPerPage, 50);
    EXPECT_EQ(result.go_on, anyway);
    EXPECT_EQ(steps.sent, anyway ? Batches{{"a"}} : Batches{});
  }
}

TEST_F(GoodsUpdateRunTest, StoppedBeforeABatchSaveSendsNoMore) {
  FakeSteps steps;
  steps.listed = {{"a", "b", "c"}, {"d"}};
  steps.stop_before_batch = 1;
  EXPECT_FALSE(update(steps).go_on);
  EXPECT_EQ(steps.sent, (Batches{{"a", "b", "c"}}));
  EXPECT_EQ(record().docked, (std::set<Text>{"a", "b", "c"}));
  EXPECT_THAT(record().unconfirmed, IsEmpty());
}

TEST_F(GoodsUpdateRunTest, WithoutAJournalEveryListedGoodsIsNew) {
  FakeSteps steps;
  steps.listed = {{"a", "b"}};
  const DirectoryGoodsUpdate result =
      update_directory_goods(steps, nullptr, kDir, kBackendId, "A1", kPerPage, 50);
  EXPECT_TRUE(result.go_on);
  EXPECT_EQ(steps.sent, (Batches{{"a", "b"}}));
}

}  // namespace
}  // namespace korvani
