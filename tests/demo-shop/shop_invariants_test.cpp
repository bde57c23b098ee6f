// The checks every docking test ends with: each must fail on the fault it is
// there for and stay quiet on what a sound run leaves behind.
#include "support/shop_invariants.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "demo_shop.h"
#include "docking/recording_view.h"
#include "platform/http.h"
#include "web/web_request.h"

namespace korvani::test {
namespace {

class ShopInvariantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::cookie_jar_clear();
    ASSERT_TRUE(shop.start());
    web_request(shop.backend_root() + "login.html", 1, "username=admin&password=demo123");
    key = goods_key();
    ASSERT_FALSE(key.empty());
  }
  void TearDown() override { platform::cookie_jar_clear(); }

  // The batch docking key the goods page gives this session.
  std::string goods_key() {
    const std::string page = web_request(shop.backend_root() + "platform/platFormDirGoodsDataQuery.html", 1,
                                         "keyWord=&keyType=1&goodPlat=0&platFormId=" + shop.platform_id() +
                                             "&directoryId=100102&nowPage=1&everyPage=20");
    const std::string marker = "temp=\"";
    const std::size_t at = page.find(marker);
    if (at == std::string::npos) return {};
    return page.substr(at + marker.size(), page.find('"', at + marker.size()) - at - marker.size());
  }

  // Saves like a run does, and answers the new directory's id.
  std::string save(const std::string& name_utf8, const std::string& parent = "0") {
    web_request(shop.backend_root() + "directory/saveDirectory.html", 1,
                "titleStyle=&title=" + form_value(name_utf8) + "&isHot=0&parentId=" + parent +
                    "&state=1&ispub=1&istojoin=1&introduction=");
    return shop.directories().back().id;
  }
  void dock(const std::string& goods, const std::string& dir, const std::string& with_key) {
    web_request(shop.backend_root() + "platform/batchSaveGoodAndDirectory.html", 1,
                "signStr=" + with_key + "&goodIds=" + goods + "&goodDirs=" + dir);
  }

  demo_shop::DemoShop shop;
  std::string key;
};

TEST_F(ShopInvariantsTest, ASoundRunPassesBothChecks) {
  const std::string games = save("网络游戏");
  const std::string tencent = save("腾讯游戏", games);
  const std::string netease = save("网易游戏", games);
  const std::string shanda = save("盛大游戏", games);  // "%E7%9B%9B..." on the supplier's page
  const std::string phones = save("话费&流量");
  const std::string unicom = save("联通&电信", phones);  // "&amp;" on the supplier's page
  save("腾讯游戏");                                      // the same name under another parent
  shop.add_directory("网易游戏", games);                 // by hand, beside the saved one
  dock("10010101,10010102", tencent, key);
  dock("10010103", tencent, key);
  dock("10010201,10010202,10010203", netease, key);
  dock("10010301", shanda, key);
  dock("10020201", unicom, key);
  dock("10010201", netease, "wrong");  // refused: docks nothing
  dock("X-unknown", netease, key);     // goods the shop cannot place
  ASSERT_EQ(shop.batch_saves().size(), 7u);
  ASSERT_TRUE(shop.batch_saves()[4].accepted);

  expect_each_written_once(shop);
  expect_in_right_directory(shop);
}

TEST_F(ShopInvariantsTest, ADirectorySavedTwiceUnderOneParentFails) {
  const std::string games = save("网络游戏");
  save("腾讯游戏", games);
  save("腾讯游戏", games);
  EXPECT_NONFATAL_FAILURE(expect_each_written_once(shop), "directory \"腾讯游戏\" under " + games);
}

TEST_F(ShopInvariantsTest, GoodsDockedTwiceIntoOneDirectoryFails) {
  const std::string tencent = save("腾讯游戏");
  dock("10010101,10010102", tencent, key);
  dock("10010102,10010103", tencent, key);
  EXPECT_NONFATAL_FAILURE(expect_each_written_once(shop),
                          "goods 10010102 was docked into directory " + tencent);
}

TEST_F(ShopInvariantsTest, GoodsInAnotherSupplierDirectorysCloneFail) {
  const std::string games = save("网络游戏");
  const std::string tencent = save("腾讯游戏", games);
  dock("10010101", tencent, key);
  dock("10010201", tencent, key);  // 网易游戏's
  EXPECT_NONFATAL_FAILURE(expect_in_right_directory(shop),
                          "goods 10010201 was docked into directory " + tencent);

  // Once the catalog page is given whole the shop no longer knows where the
  // goods belong, and judges nothing.
  shop.set_catalog_page("<p>another catalog</p>");
  expect_in_right_directory(shop);
}

// A directory of the right name under another parent is a stranger: judged
// by the parent the back end gives it, not by its name alone.
TEST_F(ShopInvariantsTest, GoodsInASameNamedDirectoryUnderAnotherParentFail) {
  const std::string games = save("网络游戏");
  const std::string phones = save("话费&流量");
  save("腾讯游戏", games);
  const std::string stranger = save("腾讯游戏", phones);
  dock("10010101", stranger, key);
  EXPECT_NONFATAL_FAILURE(expect_in_right_directory(shop),
                          "goods 10010101 was docked into directory " + stranger);
}

// The items a test ran with stand for the supplier's tree beside the
// catalog: "点卡" under A and under B are two places.
TEST_F(ShopInvariantsTest, TheTestsOwnItemsPlaceTheirGoods) {
  shop.set_goods("201", {{"g1", "one"}});
  shop.set_goods("203", {{"g3", "three"}});
  const std::vector<std::string> items = {main_item("101", "A"), sub_item("201", "点卡", "101"),
                                          main_item("102", "B"), sub_item("203", "点卡", "102")};
  const std::string a = save("A");
  const std::string b = save("B");
  const std::string in_a = save("点卡", a);
  const std::string in_b = save("点卡", b);
  const std::string key_now = goods_key();
  dock("g1", in_a, key_now);
  dock("g3", in_b, key_now);
  expect_in_right_directory(shop, items);
  dock("g1", in_b, key_now);
  EXPECT_NONFATAL_FAILURE(expect_in_right_directory(shop, items),
                          "goods g1 was docked into directory " + in_b);
}

}  // namespace
}  // namespace korvani::test
