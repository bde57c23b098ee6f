#pragma once
// The user's ticks across a new read of the supplier's catalog, as an update
// run does it without the user: an item that is still in the catalog keeps
// its tick, a sub-directory the supplier added under a ticked main directory
// is ticked as that main directory carries its sub-directories, a main
// directory the supplier added stays unticked (nobody chose it), and an item
// gone from the catalog drops out with its tick.
#include <vector>

#include "catalog/selection.h"
#include "text/text_list.h"

namespace korvani {

// The items of `after` to tick, in list order. Items are told apart by their
// supplier ids (a sub-directory by its own and its main directory's), not
// by their place or name, which change as the supplier adds and renames.
std::vector<int> carried_ticks(const CheckList& before, const TextList& after);

}  // namespace korvani
