#pragma once
// What the back end's pages say: the id a directory got, as its directory
// page and its batch-adding page list it, and the goods of a directory.
// Plain text work, no requests.
#include <string_view>
#include <vector>

#include "text/text.h"

namespace korvani {

// The id of the last directory named `name` in the back end's directory page
// ("directory/initadd.html"), read up to the closing quote of its option
// value. Empty when the page lists no such directory.
Text find_directory_option_id(std::string_view page, std::string_view name);

// Whether the directory page lists a directory with this id and this name
// (one option carrying both).
bool directory_option_listed(std::string_view page, std::string_view id, std::string_view name);

// The id of every option of the directory page, in page order: one pass
// over the page, for a question asked of many ids.
std::vector<Text> directory_option_all_ids(std::string_view page);

// How many options of the directory page carry this name: a lookup by name
// alone is sure only of a name that stands once.
int directory_options_named(std::string_view page, std::string_view name);
// The ids of every option of that name, last first.
std::vector<Text> directory_option_ids(std::string_view page, std::string_view name);

// Whether the directory page lists directories to the end of its list: an
// option, and the list closed after the last one (or, where a template never
// closes it, the page ended after it). A page cut off inside the
// list (an answer that stalled, a back end that broke down while writing
// it) shows only the directories before the cut.
bool directory_list_whole(std::string_view page);
// Whether a page ends: its body or the document closed. A goods page cut
// short lists only the goods before the cut, and may show its batch link
// with no goods after it, as a directory without goods would.
bool page_ended(std::string_view page);

// The same in the batch-adding page ("platform/batchAddGoods.html"), where a
// directory is an input followed by "----" and its name.
Text find_batch_directory_id(std::string_view page, std::string_view name);
bool batch_directory_listed(std::string_view page, std::string_view id, std::string_view name);
int batch_directories_named(std::string_view page, std::string_view name);
// The ids of every input of that name, last first.
std::vector<Text> batch_directory_ids(std::string_view page, std::string_view name);

// What a goods query page holds: the goods ids in page order, and the key of
// its "批量对接" link when it has one (the last one wins).
struct GoodsPage {
  std::vector<Text> good_ids;
  bool has_key = false;
  Text key;
  // The search gave up part-way through the page (the engine's limits): the
  // goods after that point are missing.
  bool cut_short = false;
};
// Builds a RegexObject of its own, so it may run on any thread.
GoodsPage read_goods_page(std::string_view page);

}  // namespace korvani
