// Which directory a save made, and whether a directory of a name may be
// another item's, as the picture of the back end answers it: the last whole
// directory page and every save the run sent since.
#include "docking/backend_picture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "docking/run_journal.h"
#include "support/test_support.h"

namespace korvani {
namespace {

using Ids = std::vector<Text>;
using Dirs = std::vector<std::pair<const char*, const char*>>;  // (id, name)

// A directory page listing these directories, as the back end writes it.
Text page(const Dirs& dirs) {
  // The top option with value 0 comes before every listed directory, so a page of no directories
  // still has one option. For example, page({{"1","T"}}) yields the top option, then <option
  // value="1" >T</option>, then the closing tag.
  Text out = "<select name=\"parentId\"><option value=\"0\" >top</option>";
  for (const auto& [id, name] : dirs)
    out += std::string("<option value=\"") + id + "\" >" + name + "</option>";
  return out + "</select>";
}

// One step of a run, as the picture hears it. Saves are of the name "T",
// for the items "i0", "i1", ... in the order they go; a fate is that of the
// save sent last.
struct Step {
  // Each kind maps to exactly one call on the picture in play. Only page_read reads dirs and only
  // made reads id; the other kinds leave both at their defaults.
  enum Kind { page_read, save, made, made_without_id, not_made, unknown } kind;
  Dirs dirs = {};       // page_read
  const char* id = "";  // made
};

Step read_page(Dirs dirs) { return {Step::page_read, std::move(dirs)}; }
const Step kSave{Step::save};
// The empty braces fill dirs, so the id lands in the third member. The fate goes to whichever save
// play sent most recently.
Step made(const char* id) { return {Step::made, {}, id}; }
const Step kMadeWithoutId{Step::made_without_id};
const Step kNotMade{Step::not_made};
const Step kUnknown{Step::unknown};

// Plays the steps; the save sent last.
BackendPicture::Save play(BackendPicture& picture, const std::vector<Step>& steps) {
  // last stays 0 until the first save step, so a fate step placed before any save hands save 0 to
  // the picture.
  BackendPicture::Save last = 0;
  // Counts save steps so that the nth save is for item "i(n-1)". Every save here is of name "T"
  // with "0" as its third field.
  int saves = 0;
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::page_read:
        picture.set_page(page(s.dirs));
        break;
      case Step::save:
        // saving comes before sent, so the picture holds the save before it hears it went out. The
        // handle it returns is what every later fate step refers to, until the next save replaces
        // it.
        last = picture.saving({"i" + std::to_string(saves++), "T", "0"});
        picture.sent(last);
        break;
      case Step::made:
        picture.made(last, s.id);
        break;
      case Step::made_without_id:
        picture.made_without_id(last);
        break;
      case Step::not_made:
        picture.not_made(last);
        break;
      case Step::unknown:
        picture.fate_unknown(last);
        break;
    }
  }
  return last;
}

// ------------------------------------------------ which are the last save's

struct NewCase {
  const char* note;
  std::vector<Step> steps;
  Ids listed;  // under "T" by a page read after the last save, newest first
  Ids its;     // those that may be its directory
  // Left true unless an earlier save of unknown or id-less fate, or a missing page before the
  // save, keeps the picture from being whole.
  bool pictured = true;
};

class NewSinceTest : public ::testing::TestWithParam<NewCase> {};

TEST_P(NewSinceTest, LeavesOnlyWhatMayBeTheSavesDirectory) {
  const NewCase& c = GetParam();
  BackendPicture picture;
  const BackendPicture::Save last = play(picture, c.steps);
  // In the third case, save i0 made "5" and page {6,5} follows i1's save. Since "5" is i0's, only
  // "6" is left for i1.
  EXPECT_EQ(picture.new_since(last, c.listed), c.its);
  EXPECT_EQ(picture.pictured(last), c.pictured);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, NewSinceTest,
    ::testing::Values(
        NewCase{"one new beside one that stood", {read_page({{"1", "T"}}), kSave}, {"2", "1"}, {"2"}},
        NewCase{"two new: both kept, in the page's order", {read_page({}), kSave}, {"3", "2"}, {"3", "2"}},
        NewCase{"one this run made for another item since the page",
                {read_page({}), kSave, made("5"), kSave},
                {"6", "5"},
                {"6"}},
        NewCase{"an earlier save without its id since the page: all new may be its",
                {read_page({}), kSave, kMadeWithoutId, kSave},
                {"8", "7"},
                {},
                false},
        NewCase{"an earlier save of unknown fate since the page: the same",
                {read_page({}), kSave, kUnknown, kSave},
                {"7"},
                {},
                false},
        NewCase{"an earlier save that surely made nothing: no rival",
                {read_page({}), kSave, kNotMade, kSave},
                {"7"},
                {"7"}},
        NewCase{"the page read after the earlier save lists its directory: it stood before",
                {read_page({}), kSave, kMadeWithoutId, read_page({{"7", "T"}}), kSave},
                {"8", "7"},
                {"8"}},
        NewCase{"a directory newer than the page read after an earlier save is not that save's",
                {read_page({}), kSave, kMadeWithoutId, read_page({{"7", "T"}}), kSave, kUnknown,
                 read_page({{"7", "T"}, {"8", "T"}})},
                {"8", "7"},
                {"8"}},
        NewCase{"no page before the save: new only to what the run made",
                {kSave, made("5"), kSave},
                {"6", "5", "1"},
                {"6", "1"},
                false}),
    test::NamedAfterNote());

// --------------------------------------- what may be another item's save's

struct AnotherCase {
  const char* note;
  std::vector<Step> steps;  // of item i0's save, and pages
  const char* id;           // a directory of "T"
  bool its;                 // may be i0's: never i1's
};

class AnotherSaveTest : public ::testing::TestWithParam<AnotherCase> {};

TEST_P(AnotherSaveTest, ADirectoryThatMayBeThisRunsSaveIsNoOtherItems) {
  const AnotherCase& c = GetParam();
  BackendPicture picture;
  play(picture, c.steps);
  // Asked by i1, this is true when the directory may be i0's save's. Asked by i0 itself it is
  // always false.
  EXPECT_EQ(picture.of_another_save(c.id, "T", "i1"), c.its);
  EXPECT_FALSE(picture.of_another_save(c.id, "T", "i0")) << "its own item asks";
}

INSTANTIATE_TEST_SUITE_P(
    Saves, AnotherSaveTest,
    ::testing::Values(
        AnotherCase{"made with this id", {read_page({}), kSave, made("5")}, "5", true},
        AnotherCase{"made with another id", {read_page({}), kSave, made("5")}, "6", false},
        AnotherCase{"made without its id, no page since", {read_page({}), kSave, kMadeWithoutId}, "7", true},
        AnotherCase{"made without its id, but the id stood before it",
                    {read_page({{"7", "T"}}), kSave, kMadeWithoutId},
                    "7",
                    false},
        AnotherCase{"made without its id, listed by the page read since",
                    {read_page({}), kSave, kMadeWithoutId, read_page({{"7", "T"}})},
                    "7",
                    true},
        AnotherCase{"made without its id, newer than the page read since",
                    {read_page({}), kSave, kMadeWithoutId, read_page({{"7", "T"}})},
                    "8",
                    false},
        AnotherCase{"made without its id, on a page after the one read since it",
                    {read_page({}), kSave, kMadeWithoutId, read_page({{"7", "T"}}),
                     read_page({{"7", "T"}, {"8", "T"}})},
                    "8",
                    false},
        AnotherCase{"of unknown fate", {kSave, kUnknown}, "7", true},
        AnotherCase{"surely made nothing", {read_page({}), kSave, kNotMade}, "7", false}),
    test::NamedAfterNote());

// --------------------------------------------- what stood before a save

struct StandingCase {
  const char* note;
  std::vector<Step> steps;
  // nullopt means the picture cannot say what stands, either because no page was read or because a
  // save since has no known result.
  std::optional<Ids> standing;  // of "T", before the next save
};

class StandingTest : public ::testing::TestWithParam<StandingCase> {};

TEST_P(StandingTest, IsThePageAndWhatTheRunMadeSinceOrNothingWhenItCannotSay) {
  const StandingCase& c = GetParam();
  BackendPicture picture;
  play(picture, c.steps);
  EXPECT_EQ(picture.standing("T"), c.standing);
  // blurred holds exactly when a page was read yet standing cannot be given. "V" is never saved
  // here, so once a page exists it stands empty.
  EXPECT_EQ(picture.blurred("T"), picture.page_read() && !c.standing);
  EXPECT_EQ(picture.standing("V"), picture.page_read() ? std::optional(Ids{}) : std::nullopt)
      << "another name is not blurred";
}

INSTANTIATE_TEST_SUITE_P(
    Saves, StandingTest,
    ::testing::Values(
        StandingCase{"no page read", {}, std::nullopt},
        StandingCase{"the page's", {read_page({{"1", "T"}, {"2", "U"}})}, Ids{"1"}},
        StandingCase{
            "and what the run made since", {read_page({{"1", "T"}}), kSave, made("5")}, Ids{"1", "5"}},
        StandingCase{"a save since without its id", {read_page({}), kSave, kMadeWithoutId}, std::nullopt},
        StandingCase{"a save since of unknown fate", {read_page({}), kSave, kUnknown}, std::nullopt},
        StandingCase{"a save since that made nothing", {read_page({}), kSave, kNotMade}, Ids{}},
        StandingCase{"a page read after the save without its id",
                     {read_page({}), kSave, kMadeWithoutId, read_page({{"7", "T"}})},
                     Ids{"7"}}),
    test::NamedAfterNote());

// ------------------------------------- earlier saves a new page names

struct SettleCase {
  const char* note;
  std::vector<Step> steps;
  // Each pair holds a save handle and its decided id. An empty id means the save made nothing.
  std::vector<std::pair<BackendPicture::Save, Text>> settled;
};

class SettleTest : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleTest, NamesASavesDirectoryOnlyByTheOneNewSinceIt) {
  const SettleCase& c = GetParam();
  BackendPicture picture;
  play(picture, c.steps);
  // settle reports each save only once. After it, id(save) returns the settled id and a second
  // settle returns nothing.
  EXPECT_EQ(picture.settle("T"), c.settled);
  for (const auto& [save, id] : c.settled) {
    EXPECT_EQ(picture.id(save), id);
    EXPECT_TRUE(picture.settle("T").empty()) << "named once";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Saves, SettleTest,
    ::testing::Values(
        SettleCase{"one new since the save",
                   {read_page({{"1", "T"}}), kSave, kMadeWithoutId, read_page({{"1", "T"}, {"2", "T"}})},
                   {{0, "2"}}},
        SettleCase{"one new since a save of unknown fate",
                   {read_page({}), kSave, kUnknown, read_page({{"2", "T"}})},
                   {{0, "2"}}},
        SettleCase{"two new: neither",
                   {read_page({}), kSave, kMadeWithoutId, read_page({{"2", "T"}, {"3", "T"}})},
                   {}},
        SettleCase{"no page since the save", {read_page({}), kSave, kMadeWithoutId}, {}},
        SettleCase{"no page before the save", {kSave, kMadeWithoutId, read_page({{"2", "T"}})}, {}},
        SettleCase{"two saves without their ids: either may be either",
                   {read_page({}), kSave, kMadeWithoutId, kSave, kMadeWithoutId,
                    read_page({{"2", "T"}, {"3", "T"}})},
                   {}},
        SettleCase{"the other save's id known: the rest is this one's",
                   {read_page({}), kSave, kMadeWithoutId, read_page({{"2", "T"}}), kSave, made("3"),
                    read_page({{"2", "T"}, {"3", "T"}})},
                   {{0, "2"}}},
        SettleCase{"a save of unknown fate that left none: it made nothing",
                   {read_page({}), kSave, kUnknown, read_page({{"1", "U"}})},
                   {{0, ""}}},
        SettleCase{"one that said it worked and left none is not overruled",
                   {read_page({}), kSave, kMadeWithoutId, read_page({})},
                   {}},
        SettleCase{"a directory newer than the first page since the save is not its",
                   {read_page({}), kSave, kUnknown, read_page({}), read_page({{"2", "T"}})},
                   {{0, ""}}},
        SettleCase{
            "a save still going is not named here", {read_page({}), kSave, read_page({{"2", "T"}})}, {}}),
    test::NamedAfterNote());

// A directory the journal gives to another item is never this save's.
TEST(BackendPictureJournalTest, ADirectoryTheJournalGivesToAnotherItemIsNotTheSaves) {
  test::TempDir files;
  const auto path = files.path() / "journal.txt";
  RunJournal journal(path, "http://shop/", "supplier");
  // The journal gives directory "7" of name "T" to item "other" before the picture is built on it.
  ASSERT_TRUE(journal.add_directory("other", "7", "T", "0"));
  BackendPicture picture(&journal);
  picture.set_page(page({}));
  const BackendPicture::Save save = picture.saving({"i0", "T", "0"});
  // The empty page makes both "8" and "7" new since the save, and the journal's claim removes "7".
  EXPECT_EQ(picture.new_since(save, {"8", "7"}), Ids{"8"});
}

}  // namespace
}  // namespace korvani
