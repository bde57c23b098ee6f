/*
 * Checks carried_ticks, which takes the ticked list of the old catalog and the item texts of a new
 * catalog and answers which rows of the new one to tick. list_of builds the old CheckList from
 * short notes and ticks the rows marked "+" through set_ticked_rows. items_of builds the new,
 * unticked items from the same kind of notes. The cases hold ticks to IDs rather than places, tick
 * a new sub only under a ticked main, keep an untick the user made, and leave new mains, moved
 * subs and orphans unticked.
 */
#include "catalog/ticks_kept.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"

namespace korvani {
namespace {

// An item as a short note: "M1" main directory 1, "S11/1" sub-directory 11
// of main 1; a "+" in front ticks it.
Text item(std::string note) {
  // The ID lies between the kind letter and '/'. For "M1" find answers npos, and npos - 1 as the
  // length takes the rest, "1". For "S11/1" the '/' sits at 3, so the length is 2 and the ID is
  // "11".
  const std::string id = note.substr(1, note.find('/') - 1);
  if (note[0] == 'M') return main_item_text(id, utf8_to_ansi("目录" + id));
  // The parent is whatever follows '/', so "S11/" makes a sub with an empty parent.
  return sub_item_text(id, utf8_to_ansi("子目录" + id), note.substr(note.find('/') + 1));
}

CheckList list_of(const std::vector<std::string>& notes) {
  TextList items;
  std::vector<int> ticked;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // The '+' is stripped before item() reads the kind letter from the first character.
    const bool tick = notes[i][0] == '+';
    items.push_back(item(tick ? notes[i].substr(1) : notes[i]));
    if (tick) ticked.push_back(static_cast<int>(i));
  }
  CheckList list;
  list.assign(std::move(items));
  // The ticks go on after assign, because assign starts every item unticked.
  list.set_ticked_rows(ticked, true);
  return list;
}

TextList items_of(const std::vector<std::string>& notes) {
  TextList items;
  for (const auto& note : notes) items.push_back(item(note));
  return items;
}

struct TickCase {
  const char* note;
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::vector<int> ticked;
};

class CarriedTicks : public ::testing::TestWithParam<TickCase> {};

TEST_P(CarriedTicks, AsTheUserWouldHaveThem) {
  const TickCase& c = GetParam();
  // The rows come in ascending order of the new list, as the expected vectors are written.
  EXPECT_EQ(carried_ticks(list_of(c.before), items_of(c.after)), c.ticked) << c.note;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarriedTicks,
    ::testing::Values(
        TickCase{"the same catalog keeps every tick",
                 {"+M1", "+S11/1", "M2", "S21/2"},
                 {"M1", "S11/1", "M2", "S21/2"},
                 {0, 1}},
        TickCase{"a new sub under a ticked main is ticked",
                 {"+M1", "+S11/1"},
                 {"M1", "S11/1", "S12/1"},
                 {0, 1, 2}},
        TickCase{"a new sub under an unticked main is not",
                 {"M1", "S11/1", "+M2"},
                 {"M1", "S11/1", "S12/1", "M2"},
                 {3}},
        TickCase{"a sub the user unticked under a ticked main stays unticked",
                 {"+M1", "S11/1", "+S12/1"},
                 {"M1", "S11/1", "S12/1", "S13/1"},
                 {0, 2, 3}},
        TickCase{"a new main is not ticked", {"+M1", "+S11/1"}, {"M1", "S11/1", "M3", "S31/3"}, {0, 1}},
        TickCase{"an item gone drops out and the rest keep theirs by id, not place",
                 {"M1", "+S11/1", "+M2", "+S21/2"},
                 {"M2", "S21/2"},
                 {0, 1}},
        TickCase{
            "a sub moved to another main is new there", {"+M1", "+S11/1", "M2"}, {"M1", "M2", "S11/2"}, {0}},
        TickCase{"a sub without a main directory is never carried", {"+M1"}, {"M1", "S11/"}, {0}},
        TickCase{"an item listed twice keeps the tick of its first listing, in both of the new",
                 {"+M1", "S11/1", "M1"},
                 {"M1", "S11/1", "M1"},
                 {0, 2}},
        TickCase{"an item listed twice keeps the tick of its last listing",
                 {"S11/1", "M1", "+S11/1"},
                 {"M1", "S11/1"},
                 {1}},
        TickCase{"an empty catalog ticks nothing", {"+M1", "+S11/1"}, {}, {}},
        TickCase{"nothing ticked before ticks nothing", {"M1", "S11/1"}, {"M1", "S11/1", "S12/1"}, {}}),
    [](const auto& info) {
      // The index prefix keeps names unique. Every character of the note that is not a letter or
      // digit becomes '_', because test names take only those.
      std::string name = std::to_string(info.index);
      for (const char* p = info.param.note; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

}  // namespace
}  // namespace korvani
