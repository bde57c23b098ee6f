#pragma once
// What every docking test checks of the demo shop when the run is over,
// whatever the run met on its way (expired sessions, stalls, answer styles):
// nothing a run wrote was written twice, and goods went where they belong.
// Failures are gtest EXPECT failures that name the directory or goods.

#include <string>
#include <vector>

namespace demo_shop {
class DemoShop;
}

namespace korvani::test {

// No two directories made by save requests share a parent and a name, and no
// goods id was docked into the same directory by two accepted batch saves.
// Directories from the shop's data, from its start or added by hand do not
// count: a run may rightly make a directory beside one of the same name that
// it did not make.
void expect_each_written_once(const demo_shop::DemoShop& shop);

// Every goods id an accepted batch save docked belongs to a supplier
// sub-directory whose name the back-end directory bears, and the back-end
// directory's parent (by its id) bears the name of that sub-directory's main
// directory: goods of A/点卡 in B/点卡 are in the wrong directory. Names as
// the tool reads them from the supplier's page (percent-decoded, HTML
// references resolved). The supplier's tree is the shop's catalog and the
// check-list items a test ran with (`item_texts`, in the code page). Goods
// the shop cannot place are not judged: ids outside its goods data or in no
// known supplier directory.
void expect_in_right_directory(const demo_shop::DemoShop& shop,
                               const std::vector<std::string>& item_texts = {});

// The same two checks, each fault found as one line, for callers that judge
// a run themselves (the simulation shrinks a failing schedule by them).
std::vector<std::string> written_twice(const demo_shop::DemoShop& shop);
std::vector<std::string> in_wrong_directory(const demo_shop::DemoShop& shop,
                                            const std::vector<std::string>& item_texts = {});

}  // namespace korvani::test
