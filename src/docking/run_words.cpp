#include "docking/run_words.h"

namespace korvani::docking_detail {

const Words& words() {
  static const Words w;
  return w;
}

}  // namespace korvani::docking_detail
