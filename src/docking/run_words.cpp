/*
 * Hands out one shared set of log texts, and builds two log lines by putting numbers between their
 * fixed pieces.
 */
#include "docking/run_words.h"

#include <string>

namespace korvani::docking_detail {

const Words& words() {
  static const Words w;
  return w;
}

Text goods_past_limit_line(const Text& name, int max_pages) {
  const Words& w = words();
  // Converted once, because the page limit appears twice in the line.
  const std::string pages = std::to_string(max_pages);
  return name + w.past_limit + pages + w.past_limit_read + pages + w.past_limit_rest;
}

Text refused_status_line(const Text& what, long status) {
  return what + words().refused_status + std::to_string(status) + words().refused_status_end;
}

}  // namespace korvani::docking_detail
