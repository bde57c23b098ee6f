#pragma once
// What every docking test checks of the demo shop when the run is over,
// whatever the run met on its way (expired sessions, stalls, answer styles):
// nothing a run wrote was written twice, and goods went where they belong.
// Failures are gtest EXPECT failures that name the directory or goods.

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
// directory whose name the back-end directory bears, as the tool reads that
// name from the supplier's page (percent-decoded, HTML references resolved).
// Goods the shop cannot place are not judged: ids outside its goods data, and
// everything once the catalog page was replaced whole.
void expect_in_right_directory(const demo_shop::DemoShop& shop);

}  // namespace korvani::test
