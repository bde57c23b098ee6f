#pragma once
// The catalog check list as data: item texts and their ticks, with the two
// selection rules, the tick counts and the search by name or id. A main
// directory item carries along every item that names it as parent; an index
// from main directory ID to those items makes one application of that rule
// cost the items of that main directory, not a pass over the whole list,
// since a timer applies it ten times a second. The counts are kept as ticks
// change for the same reason.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/text.h"
#include "text/text_list.h"

namespace korvani {

// The fields the rules read, each with text_between: the main directory ID
// (empty for a sub-directory item) and the parent ID (empty for a main one).
Text item_main_id(std::string_view item);
Text item_parent_id(std::string_view item);

// How many main and sub-directory items the list holds and how many of each
// are ticked.
struct TickCounts {
  int main_ticked = 0;
  int main_total = 0;
  int sub_ticked = 0;
  int sub_total = 0;
  bool operator==(const TickCounts&) const = default;
};

class CheckList {
 public:
  // Replaces every item; all come in unticked.
  void assign(TextList items);
  void clear();

  int size() const { return static_cast<int>(texts_.size()); }
  bool empty() const { return texts_.empty(); }
  std::string_view text(int index) const { return texts_[static_cast<std::size_t>(index)]; }
  bool ticked(int index) const { return ticks_[static_cast<std::size_t>(index)] != 0; }
  // Answers whether the tick changed.
  bool set_ticked(int index, bool ticked);

  // The parent-follows rule with `current` as the current item (-1: none):
  // every item whose parent ID equals the current item's main directory ID
  // takes the current item's tick. Answers the items whose tick changed, in
  // list order.
  std::vector<int> follow_parent(int current);

  // Select all / none. Answers whether any tick changed.
  bool set_all(bool ticked);
  // Ticks or unticks the given items (in list order). Answers the items
  // whose tick changed.
  std::vector<int> set_ticked_rows(const std::vector<int>& indices, bool ticked);

  // A main directory item is one that starts with "主目录ID:", as a docking
  // run tells them apart; every other item counts as a sub-directory.
  bool is_main(int index) const { return kinds_[static_cast<std::size_t>(index)] != 0; }
  const TickCounts& counts() const { return counts_; }

  // The items whose id or name contains `needle`, UTF-8, with ASCII letters
  // in either case, in list order; an empty needle matches every item.
  std::vector<int> matching(std::string_view needle) const;

  // The items that name `main_id` as their parent, in list order.
  std::vector<int> followers(std::string_view main_id) const;

 private:
  // The items of one parent ID form a chain through next_, in list order.
  struct Chain {
    int first = -1;
    int last = -1;
  };
  template <typename F>
  void for_each_follower(std::string_view main_id, F&& f) const;

  void build_search_keys() const;

  TextList texts_;
  std::vector<std::uint8_t> ticks_;
  std::vector<std::uint8_t> kinds_;  // 1 for a main directory item
  TickCounts counts_;
  // Every item's id and name in UTF-8, ASCII letters folded, one item a
  // line: a keystroke of the search is one pass over these bytes. UTF-8,
  // unlike the code page, has no trail byte that could pass for an ASCII
  // letter, so a match found byte for byte is a match of whole characters.
  // Made by the first search after the items change.
  mutable std::string keys_;
  mutable std::vector<std::uint32_t> key_ends_;  // where each item's line ends
  mutable bool keys_built_ = false;
  std::unordered_map<std::string_view, Chain> chains_;  // keys view into texts_
  std::vector<int> next_;
};

}  // namespace korvani
