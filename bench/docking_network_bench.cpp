// A goods docking run against a far, full back end: the demo shop holding
// 5,000 directories, 40 ms before each answer and answers paced to 20 Mbit/s.
// 20 main directories of 10 sub-directories each, 1 to 45 goods a
// sub-directory, the journal kept, every page of goods docked, the 1,000 ms
// pauses passed through at once (the view's wait is the benchmark's clock).
// Beside it, in the same process and against a shop set up the same way, the
// floor: the same tree made by bare web_request calls of the least sequence
// that docks it (per main directory: save, directory page; per sub-directory:
// save, one goods query and one batch save per page of goods, one
// batch-adding page). Printed: time, requests and bytes received per
// sub-directory, the run against the floor.
// Then the update case: the supplier puts 5% more goods on sale (each
// sub-directory gets 5% of its goods count, rounded, at the end of its list)
// and the same ticks are docked a second time. Its floor is what an update
// cannot do without: every goods page read once, and one batch save per
// sub-directory with new goods, into the directory id the first run made.
//
//   ./build/bench/docking_network_bench [--latency-ms N] [--kbps N] [--mains N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/backend_pages.h"
#include "demo_shop.h"
#include "docking/docking.h"
#include "platform/http.h"
#include "state/program_state.h"
#include "web/web_request.h"

namespace {

using korvani::Text;

struct Setup {
  int latency_ms = 40;
  int kbps = 20000;
  int mains = 20;
  int subs_each = 10;
  int existing = 5000;
};

class PassingView : public korvani::CatalogView {
 public:
  std::vector<Text> items;
  int waits = 0;
  int item_count() override { return static_cast<int>(items.size()); }
  bool item_ticked(int) override { return true; }
  Text item_text(int index) override { return items[static_cast<std::size_t>(index)]; }
  void append_log(const Text&) override {}
  void set_button_enabled(bool) override {}
  void set_timer_interval(int) override {}
  void show_box(const Text&, const Text&) override {}
  void keep_docking_texts(const korvani::ProgramState&) override {}
  // The pause between docked sub-directories costs no time here: what is
  // measured is what the network costs.
  void wait_ms(int) override { ++waits; }
  bool closed() override { return false; }
};

std::string main_id(int m) { return std::to_string(7000 + m); }
std::string sub_id(int m, int s) { return std::to_string(80000 + m * 100 + s); }
Text main_name(int m) { return korvani::utf8_to_ansi("主目录" + std::to_string(m)); }
Text sub_name(int m, int s) {
  return korvani::utf8_to_ansi("子目录" + std::to_string(m) + "-" + std::to_string(s));
}
int goods_count(int m, int s) { return (m * 10 + s) * 7 % 45 + 1; }

struct Shop {
  std::unique_ptr<demo_shop::DemoShop> shop;
  korvani::ProgramState state;
  bool ok = false;

  explicit Shop(const Setup& setup, const std::string& files_dir) {
    demo_shop::Options options;
    options.existing_directories = setup.existing;
    shop = std::make_unique<demo_shop::DemoShop>(options);
    korvani::platform::cookie_jar_clear();
    ok = shop->start();
    if (!ok) return;
    korvani::web_request(shop->backend_root() + "login.html", 1, "username=admin&password=demo123");
    for (int m = 0; m < setup.mains; ++m)
      for (int s = 0; s < setup.subs_each; ++s) {
        std::vector<demo_shop::Goods> goods;
        for (int g = 0; g < goods_count(m, s); ++g)
          goods.push_back({sub_id(m, s) + "g" + std::to_string(g), "x"});
        shop->set_goods(sub_id(m, s), goods);
      }
    // Far from here on: the set-up above is not part of what is measured.
    shop->set_latency_ms(setup.latency_ms);
    shop->set_kbps(setup.kbps);
    state.backend_root = shop->backend_root();
    state.supplier_host = shop->supplier_host();
    state.supplier_id = shop->platform_id();
    state.files_dir = files_dir;
  }
};

struct Figures {
  double seconds = 0;
  std::size_t requests = 0;
  std::uint64_t bytes = 0;
  std::size_t directories = 0;
  bool sound = false;  // every directory made once, with all its goods
};

Figures measure(Shop& s, const Setup& setup, void (*work)(Shop&, const Setup&)) {
  Figures f;
  const std::size_t requests_before = s.shop->requests().size();
  const std::uint64_t bytes_before = s.shop->backend_answer_bytes();
  const std::size_t dirs_before = s.shop->directories().size();
  const auto start = std::chrono::steady_clock::now();
  work(s, setup);
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  f.requests = s.shop->requests().size() - requests_before;
  f.bytes = s.shop->backend_answer_bytes() - bytes_before;
  f.directories = s.shop->directories().size() - dirs_before;
  std::size_t goods = 0, expected_goods = 0;
  for (const auto& d : s.shop->directories()) goods += s.shop->goods_docked(d.id).size();
  for (int m = 0; m < setup.mains; ++m)
    for (int sub = 0; sub < setup.subs_each; ++sub)
      expected_goods += static_cast<std::size_t>(goods_count(m, sub));
  f.sound = f.directories == static_cast<std::size_t>(setup.mains * (1 + setup.subs_each)) &&
            goods == expected_goods;
  return f;
}

void tool_run(Shop& s, const Setup& setup) {
  PassingView view;
  for (int m = 0; m < setup.mains; ++m) {
    view.items.push_back(korvani::utf8_to_ansi("主目录ID:" + main_id(m) + "----主目录名称:") + main_name(m) +
                         "----");
    for (int sub = 0; sub < setup.subs_each; ++sub)
      view.items.push_back(korvani::utf8_to_ansi("子目录ID:" + sub_id(m, sub) + "----子目录名称:") +
                           sub_name(m, sub) + korvani::utf8_to_ansi("上级目录:" + main_id(m) + "----"));
  }
  korvani::clone_and_dock_goods(view, s.state);
}

std::string post(const std::string& url, const std::string& body) {
  return korvani::percent_decode(korvani::web_request(url, 1, body));
}

void floor_run(Shop& s, const Setup& setup) {
  const std::string root = s.state.backend_root;
  auto save = [&](const Text& name, const std::string& parent) {
    post(root + "directory/saveDirectory.html", "titleStyle=&title=" + korvani::ansi_to_utf8(name) +
                                                    "&isHot=0&parentId=" + parent +
                                                    "&state=1&ispub=1&istojoin=1&introduction=");
  };
  for (int m = 0; m < setup.mains; ++m) {
    save(main_name(m), "0");
    const std::string parent =
        korvani::find_directory_option_id(post(root + "directory/initadd.html", ""), main_name(m));
    for (int sub = 0; sub < setup.subs_each; ++sub) {
      save(sub_name(m, sub), parent);
      std::string dir;
      for (int page = 1;; ++page) {
        const auto goods = korvani::read_goods_page(
            post(root + "platform/platFormDirGoodsDataQuery.html",
                 korvani::goods_query_body(s.state.supplier_id, sub_id(m, sub), page)));
        if (dir.empty())
          dir = korvani::find_batch_directory_id(post(root + "platform/batchAddGoods.html", ""),
                                                 sub_name(m, sub));
        std::string ids;
        for (const auto& id : goods.good_ids) ids += (ids.empty() ? "" : ",") + id;
        post(root + "platform/batchSaveGoodAndDirectory.html",
             "signStr=" + goods.key + "&goodIds=" + ids + "&goodDirs=" + dir);
        if (goods.good_ids.size() < 20) break;
      }
    }
  }
}

int new_goods_count(int m, int s) { return (goods_count(m, s) * 5 + 50) / 100; }

// The supplier's new goods, put on sale between the two runs.
struct NewGoods {
  std::map<std::string, std::vector<std::string>> by_sub;  // supplier sub-directory -> new ids
  std::size_t total = 0;
};

NewGoods put_new_goods_on_sale(Shop& s, const Setup& setup) {
  NewGoods added;
  for (int m = 0; m < setup.mains; ++m)
    for (int sub = 0; sub < setup.subs_each; ++sub) {
      if (new_goods_count(m, sub) == 0) continue;
      added.by_sub[sub_id(m, sub)] = s.shop->add_goods(sub_id(m, sub), new_goods_count(m, sub));
      added.total += static_cast<std::size_t>(new_goods_count(m, sub));
    }
  return added;
}

// The back-end id of each sub-directory the first run made, by its name.
std::map<std::string, std::string> made_sub_directories(Shop& s, const Setup& setup) {
  std::map<std::string, std::string> id_of_name;
  for (const auto& d : s.shop->directories())
    if (d.saved) id_of_name[d.name] = d.id;
  std::map<std::string, std::string> out;
  for (int m = 0; m < setup.mains; ++m)
    for (int sub = 0; sub < setup.subs_each; ++sub)
      out[sub_id(m, sub)] = id_of_name[korvani::ansi_to_utf8(sub_name(m, sub))];
  return out;
}

// What the update must do and no more: read every goods page, and send one
// batch save of the ids not docked yet where there are any.
void update_floor_run(Shop& s, const Setup& setup) {
  const std::string root = s.state.backend_root;
  const auto dirs = made_sub_directories(s, setup);
  for (int m = 0; m < setup.mains; ++m)
    for (int sub = 0; sub < setup.subs_each; ++sub) {
      std::vector<std::string> fresh;
      std::string key;
      for (int page = 1;; ++page) {
        const auto goods = korvani::read_goods_page(
            post(root + "platform/platFormDirGoodsDataQuery.html",
                 korvani::goods_query_body(s.state.supplier_id, sub_id(m, sub), page)));
        key = goods.key;
        for (const auto& id : goods.good_ids)
          if (id.find("g") == std::string::npos) fresh.push_back(id);  // the first run's ids hold a "g"
        if (goods.good_ids.size() < 20) break;
      }
      if (fresh.empty()) continue;
      std::string ids;
      for (const auto& id : fresh) ids += (ids.empty() ? "" : ",") + id;
      post(root + "platform/batchSaveGoodAndDirectory.html",
           "signStr=" + key + "&goodIds=" + ids + "&goodDirs=" + dirs.at(sub_id(m, sub)));
    }
}

// An update is sound when it made no directory and each new goods went into
// its own directory, once, and nothing else was sent.
Figures measure_update(Shop& s, const Setup& setup, const NewGoods& added,
                       void (*work)(Shop&, const Setup&)) {
  const std::size_t saves_before = s.shop->batch_saves().size();
  Figures f = measure(s, setup, work);
  const auto dirs = made_sub_directories(s, setup);
  std::size_t sent = 0;
  bool own = true;
  const auto saves = s.shop->batch_saves();
  for (std::size_t i = saves_before; i < saves.size(); ++i) {
    sent += saves[i].good_ids.size();
    for (const auto& id : saves[i].good_ids) {
      bool found = false;
      for (const auto& [sub, ids] : added.by_sub)
        if (std::find(ids.begin(), ids.end(), id) != ids.end()) found = dirs.at(sub) == saves[i].dir_id;
      own = own && found && saves[i].accepted;
    }
  }
  f.sound = f.directories == 0 && own && sent == added.total;
  return f;
}

void print(const char* name, const Figures& f, int subs,
           const char* sound = "every directory once, all goods") {
  std::printf(
      "%-6s %7.2f s  %5zu requests  %8.1f KB  per sub-directory: %6.1f ms %5.2f requests %7.1f KB  %s\n",
      name, f.seconds, f.requests, static_cast<double>(f.bytes) / 1024, f.seconds / subs * 1e3,
      static_cast<double>(f.requests) / subs, static_cast<double>(f.bytes) / 1024 / subs,
      f.sound ? sound : "NOT SOUND");
}

}  // namespace

int main(int argc, char** argv) {
  Setup setup;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--latency-ms")) setup.latency_ms = value;
    if (!std::strcmp(argv[i], "--kbps")) setup.kbps = value;
    if (!std::strcmp(argv[i], "--mains")) setup.mains = value;
  }
  const int subs = setup.mains * setup.subs_each;
  std::printf(
      "%d sub-directories under %d main directories, a shop of %d directories, %d ms a request, %d kbit/s\n",
      subs, setup.mains, setup.existing, setup.latency_ms, setup.kbps);
  const auto files =
      std::filesystem::temp_directory_path() / ("korvani-network-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(files);

  Figures floor_figures, run_figures, update_floor_figures, update_figures;
  std::size_t new_goods = 0;
  {
    Shop s(setup, "");
    if (!s.ok) return 1;
    floor_figures = measure(s, setup, floor_run);
    const NewGoods added = put_new_goods_on_sale(s, setup);
    update_floor_figures = measure_update(s, setup, added, update_floor_run);
  }
  {
    Shop s(setup, files.string());
    if (!s.ok) return 1;
    run_figures = measure(s, setup, tool_run);
    const NewGoods added = put_new_goods_on_sale(s, setup);
    new_goods = added.total;
    update_figures = measure_update(s, setup, added, tool_run);
  }
  std::filesystem::remove_all(files);
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  auto compare = [&](const char* what, const Figures& run, const Figures& floor) {
    std::printf(
        "%s against floor: time %.3fx, requests %.3fx, bytes %.3fx (goal: within 1.1x in time and bytes)\n",
        what, ratio(run.seconds, floor.seconds),
        ratio(static_cast<double>(run.requests), static_cast<double>(floor.requests)),
        ratio(static_cast<double>(run.bytes), static_cast<double>(floor.bytes)));
  };
  print("floor", floor_figures, subs);
  print("run", run_figures, subs);
  compare("run", run_figures, floor_figures);
  std::printf("update: the same ticks again, %zu new goods\n", new_goods);
  const char* update_sound = "no directory made, each new goods once into its own directory, nothing else";
  print("floor", update_floor_figures, subs, update_sound);
  print("update", update_figures, subs, update_sound);
  compare("update", update_figures, update_floor_figures);
  return 0;
}
