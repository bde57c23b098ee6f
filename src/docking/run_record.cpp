/*
 * Builds a docking run's summary line and writes its log and its removals list into new files
 * named from the run's start time. Both writers go through write_new_file, which never overwrites
 * an existing file and answers an empty path on any failure. removals_lines is shared: it supplies
 * both the lines of the written list and what a caller may show elsewhere.
 */
#include "docking/run_record.h"

#include "platform/files.h"
#include "state/files_dir.h"

namespace korvani {

Text run_summary_line(const RunCounts& c) {
  Text line =
      utf8_to_ansi("本次对接：新建目录" + std::to_string(c.created) + "个，跳过" + std::to_string(c.skipped) +
                   "个，未建" + std::to_string(c.failed) + "个，对接商品" + std::to_string(c.goods) + "个");
  // The update part is added only when some directory was brought up to date.
  if (c.updated > 0) line += utf8_to_ansi("，") + goods_update_summary(c.update);
  if (!c.removals.directories.empty())
    line += utf8_to_ansi("，供应商已删除目录" + std::to_string(c.removals.directories.size()) + "个");
  if (!c.removals_file.empty()) line += utf8_to_ansi("，下架清单：" + c.removals_file);
  // The first unconfirmed page gets the leading label and each later one a "、" separator, so pages
  // A and B read "，未确认是否已对接：A、B".
  for (std::size_t i = 0; i < c.unconfirmed_pages.size(); ++i)
    line += (i == 0 ? utf8_to_ansi("，未确认是否已对接：") : utf8_to_ansi("、")) + c.unconfirmed_pages[i];
  return line + "\r\n";
}

namespace {

// Zero-padded YYYYMMDD-HHMMSS, 15 characters, well inside the 32-byte buffer.
std::string stamp(const LocalTime& t) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buffer;
}

// A new file `base`.txt in `dir` holding `lines`; "-2", "-3" … before
// ".txt" while one of the name is there.
std::filesystem::path write_new_file(const std::string& dir, const std::string& base,
                                     const std::vector<Text>& lines) {
  // Two runs in one second must not overwrite each other's record: "x"
  // creates the file only when no file of that name exists.
  for (int n = 1; n <= 100; ++n) {
    // n == 1 adds no suffix, so the names tried are base.txt, base-2.txt and so on up to
    // base-100.txt.
    const std::filesystem::path path =
        files_path(dir, base + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".txt");
    platform::File file;
    if (!file.open(path, platform::File::Mode::create_new)) {
      std::error_code ec;
      // Only a name already taken moves on to the next suffix; any other failure to create gives
      // up.
      if (file.exists() || std::filesystem::exists(path, ec)) continue;
      return {};
    }
    bool ok = true;
    for (const Text& line : lines)
      if (!file.write_all(line.data(), line.size())) ok = false;
    if (!file.close()) ok = false;
    if (ok) return path;
    // A file written only in part is removed, so no partial record remains under that name.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return {};
  }
  return {};
}

}  // namespace

// This is the unsuffixed name; a file written under a "-N" name differs from it.
std::string run_log_file_name(const LocalTime& started) { return "对接日志-" + stamp(started) + ".txt"; }

std::filesystem::path write_run_log(const std::string& dir, const LocalTime& started,
                                    const std::vector<Text>& lines) {
  return write_new_file(dir, "对接日志-" + stamp(started), lines);
}

std::string removals_file_name(const LocalTime& started) { return "下架清单-" + stamp(started) + ".txt"; }

std::vector<Text> removals_lines(const Removals& removals) {
  std::vector<Text> lines;
  if (!removals.goods.empty()) {
    lines.push_back(utf8_to_ansi("供应商已下架的商品（后台仍在出售，请在后台下架）：\r\n"));
    // One line per id, so a directory with three withdrawn ids gives three lines repeating its
    // name and back-end id.
    for (const WithdrawnGoods& g : removals.goods)
      for (const Text& id : g.ids)
        lines.push_back(utf8_to_ansi("商品ID:") + id + utf8_to_ansi("----目录名称:") + g.directory +
                        utf8_to_ansi("----后台目录ID:") + g.backend_id + "\r\n");
  }
  if (!removals.directories.empty()) {
    lines.push_back(utf8_to_ansi("供应商已删除的目录（后台仍有，请在后台处理）：\r\n"));
    for (const DroppedDirectory& d : removals.directories)
      lines.push_back(utf8_to_ansi("目录名称:") + d.name + utf8_to_ansi("----后台目录ID:") + d.backend_id +
                      "\r\n");
  }
  return lines;
}

std::filesystem::path write_removals(const std::string& dir, const LocalTime& started,
                                     const Removals& removals) {
  return write_new_file(dir, "下架清单-" + stamp(started), removals_lines(removals));
}

}  // namespace korvani
