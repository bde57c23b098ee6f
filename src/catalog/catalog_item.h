#pragma once
// The check-list items a docking run walks, taken apart.
#include <string_view>

#include "text/text.h"

namespace korvani {

// One check-list item taken apart. A main directory item carries its
// supplier id and name; a sub-directory item its supplier id, name and the
// supplier id of its main directory.
struct CatalogItem {
  bool is_main = false;
  Text id;
  Text name;
  Text parent_id;  // sub-directory items only
};
CatalogItem parse_catalog_item(std::string_view item_text);

}  // namespace korvani
