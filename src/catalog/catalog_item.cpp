/*
 * Splits one check-list item's text into its kind, id, name and parent id, cutting each field out
 * with text_between; an item is a main directory only when its text starts with the main id label.
 */
#include "catalog/catalog_item.h"

namespace korvani {
namespace {

// The literals below are written in UTF-8 here and compared in the program's
// code page.
struct Words {
  Text main_id = utf8_to_ansi("主目录ID:");
  Text main_name = utf8_to_ansi("主目录名称:");
  Text sub_id = utf8_to_ansi("子目录ID:");
  Text sub_name = utf8_to_ansi("子目录名称:");
  Text parent = utf8_to_ansi("上级目录:");
};

const Words& words() {
  // The labels are converted once, on first use, and kept for later calls.
  static const Words w;
  return w;
}

constexpr std::string_view kDash = "----";

}  // namespace

CatalogItem parse_catalog_item(std::string_view item_text) {
  const Words& w = words();
  CatalogItem item;
  item.is_main = item_text.substr(0, w.main_id.size()) == w.main_id;
  if (item.is_main) {
    item.id = text_between(item_text, w.main_id, kDash);
    item.name = text_between(item_text, w.main_name, kDash);
  } else {
    item.id = text_between(item_text, w.sub_id, kDash);
    // A sub-directory's name ends where the parent label begins.
    item.name = text_between(item_text, w.sub_name, w.parent);
    item.parent_id = text_between(item_text, w.parent, kDash);
  }
  return item;
}

}  // namespace korvani
