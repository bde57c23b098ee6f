#include "catalog/selection.h"

#include <algorithm>

namespace korvani {

namespace {

const Text& main_id_marker() {
  static const Text m = utf8_to_ansi("主目录ID:");
  return m;
}

const Text& parent_marker() {
  static const Text m = utf8_to_ansi("上级目录:");
  return m;
}

// The fields the search looks in: a main directory's id and name, or a
// sub-directory's (its parent ID is another item's id).
struct SearchMarkers {
  Text main_name = utf8_to_ansi("主目录名称:");
  Text sub_id = utf8_to_ansi("子目录ID:");
  Text sub_name = utf8_to_ansi("子目录名称:");
};

const SearchMarkers& search_markers() {
  static const SearchMarkers m;
  return m;
}

// The search keys' own separators: nothing a user types, and never part of
// a multi-byte character in either encoding.
constexpr char kFieldEnd = '\x1f';
constexpr char kItemEnd = '\n';

void append_field(Text& keys, std::string_view field) {
  for (const char c : field) keys.push_back(c == kFieldEnd || c == kItemEnd ? ' ' : c);
}

void fold_ascii(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The parent ID as text_between finds it, viewed inside the item.
std::string_view parent_id_view(std::string_view item) {
  const Text& left = parent_marker();
  const int left_at = text_find(item, left);
  if (left_at < 0) return {};
  const std::size_t inner = static_cast<std::size_t>(left_at) - 1 + left.size();
  if (inner >= item.size()) return {};
  const int right_at = text_find(item, "----", static_cast<int>(inner) + 1);
  if (right_at < 0 || static_cast<std::size_t>(right_at) - 1 <= inner) return {};
  return item.substr(inner, static_cast<std::size_t>(right_at) - 1 - inner);
}

}  // namespace

Text item_main_id(std::string_view item) { return text_between(item, main_id_marker(), "----"); }

Text item_parent_id(std::string_view item) { return text_between(item, parent_marker(), "----"); }

void CheckList::assign(TextList items) {
  texts_ = std::move(items);
  ticks_.assign(texts_.size(), 0);
  kinds_.assign(texts_.size(), 0);
  counts_ = {};
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    const bool main = texts_[i].compare(0, main_id_marker().size(), main_id_marker()) == 0;
    kinds_[i] = main ? 1 : 0;
    ++(main ? counts_.main_total : counts_.sub_total);
  }
  // The search keys are made when the list is first searched: a list that
  // nobody searches does not hold its ids and names twice.
  keys_.clear();
  keys_.shrink_to_fit();
  key_ends_.clear();
  key_ends_.shrink_to_fit();
  keys_built_ = false;
  chains_.clear();
  next_.assign(texts_.size(), -1);
  chains_.reserve(texts_.size() / 2);
  // Sub-directory items mostly follow their main directory item one after
  // another: the chain of the previous item saves most look-ups.
  std::string_view previous_parent;
  Chain* previous_chain = nullptr;
  for (int i = 0; i < size(); ++i) {
    const std::string_view parent = parent_id_view(texts_[static_cast<std::size_t>(i)]);
    // A main directory ID is never empty when the rule looks it up, so an
    // item without a parent follows nothing.
    if (parent.empty()) continue;
    if (!previous_chain || parent != previous_parent) {
      previous_chain = &chains_[parent];
      previous_parent = parent;
    }
    Chain& chain = *previous_chain;
    if (chain.last < 0) {
      chain.first = i;
    } else {
      next_[static_cast<std::size_t>(chain.last)] = i;
    }
    chain.last = i;
  }
}

template <typename F>
void CheckList::for_each_follower(std::string_view main_id, F&& f) const {
  const auto it = chains_.find(main_id);
  if (it == chains_.end()) return;
  for (int i = it->second.first; i >= 0; i = next_[static_cast<std::size_t>(i)]) f(i);
}

void CheckList::clear() { assign(TextList()); }

bool CheckList::set_ticked(int index, bool ticked) {
  if (index < 0 || index >= size()) return false;
  auto& tick = ticks_[static_cast<std::size_t>(index)];
  const std::uint8_t value = ticked ? 1 : 0;
  if (tick == value) return false;
  tick = value;
  int& count = is_main(index) ? counts_.main_ticked : counts_.sub_ticked;
  count += ticked ? 1 : -1;
  return true;
}

std::vector<int> CheckList::set_ticked_rows(const std::vector<int>& indices, bool ticked) {
  std::vector<int> changed;
  for (const int i : indices)
    if (set_ticked(i, ticked)) changed.push_back(i);
  return changed;
}

std::vector<int> CheckList::followers(std::string_view main_id) const {
  std::vector<int> out;
  for_each_follower(main_id, [&](int i) { out.push_back(i); });
  return out;
}

std::vector<int> CheckList::follow_parent(int current) {
  std::vector<int> changed;
  if (current < 0 || current >= size()) return changed;
  const Text main_id = item_main_id(text(current));
  if (main_id.empty()) return changed;
  const bool tick = ticked(current);
  for_each_follower(main_id, [&](int i) {
    if (set_ticked(i, tick)) changed.push_back(i);
  });
  return changed;
}

bool CheckList::set_all(bool ticked) {
  const std::uint8_t value = ticked ? 1 : 0;
  const bool any = std::any_of(ticks_.begin(), ticks_.end(), [&](std::uint8_t t) { return t != value; });
  std::fill(ticks_.begin(), ticks_.end(), value);
  counts_.main_ticked = ticked ? counts_.main_total : 0;
  counts_.sub_ticked = ticked ? counts_.sub_total : 0;
  return any;
}

void CheckList::build_search_keys() const {
  const SearchMarkers& m = search_markers();
  Text keys;
  keys.reserve(texts_.size() * 24);
  for (int i = 0; i < size(); ++i) {
    const std::string_view item = text(i);
    if (is_main(i)) {
      append_field(keys, text_between(item, main_id_marker(), "----"));
      keys.push_back(kFieldEnd);
      append_field(keys, text_between(item, m.main_name, "----"));
    } else {
      append_field(keys, text_between(item, m.sub_id, "----"));
      keys.push_back(kFieldEnd);
      append_field(keys, text_between(item, m.sub_name, parent_marker()));
    }
    keys.push_back(kItemEnd);
  }
  // One conversion for the whole list: a call per item would cost more than
  // the search it serves.
  keys_ = ansi_to_utf8(keys);
  fold_ascii(keys_);
  key_ends_.clear();
  key_ends_.reserve(texts_.size());
  for (std::size_t at = keys_.find(kItemEnd); at != std::string::npos; at = keys_.find(kItemEnd, at + 1))
    key_ends_.push_back(static_cast<std::uint32_t>(at));
  // A conversion that lost a line end would pin matches on the wrong items:
  // better that the search finds nothing.
  if (key_ends_.size() != texts_.size()) {
    keys_.assign(texts_.size(), kItemEnd);
    key_ends_.resize(texts_.size());
    for (std::size_t i = 0; i < texts_.size(); ++i) key_ends_[i] = static_cast<std::uint32_t>(i);
  }
}

std::vector<int> CheckList::matching(std::string_view needle) const {
  std::vector<int> found;
  if (needle.empty()) {
    found.resize(texts_.size());
    for (int i = 0; i < size(); ++i) found[static_cast<std::size_t>(i)] = i;
    return found;
  }
  std::string folded(needle);
  fold_ascii(folded);
  // The separators stand between fields and items: a needle holding one
  // would match across them.
  if (folded.find(kFieldEnd) != std::string::npos || folded.find(kItemEnd) != std::string::npos) return found;
  if (!keys_built_) {
    build_search_keys();
    keys_built_ = true;
  }
  const std::string_view keys(keys_);
  std::size_t from = 0;
  while (true) {
    const std::size_t at = keys.find(folded, from);
    if (at == std::string_view::npos) break;
    const auto end = std::lower_bound(key_ends_.begin(), key_ends_.end(), static_cast<std::uint32_t>(at));
    if (end == key_ends_.end()) break;
    found.push_back(static_cast<int>(end - key_ends_.begin()));
    // One match is enough for an item: go on with the next one.
    from = *end + 1;
  }
  return found;
}

}  // namespace korvani
