#pragma once
// The texts a docking run writes into the log pane and its boxes, in the
// code page.
#include "text/text.h"

namespace korvani::docking_detail {

struct Words {
  Text main_ok = utf8_to_ansi("主目录克隆成功\r\n");
  Text main_failed = utf8_to_ansi("主目录克隆失败\r\n");
  Text returned_id = utf8_to_ansi("返回ID\r\n");
  Text sub_ok = utf8_to_ansi("子目录克隆成功\r\n");
  Text sub_failed = utf8_to_ansi("子目录克隆失败\r\n");
  Text sub_parent_not_cloned = utf8_to_ansi("子目录未克隆：上级目录未克隆\r\n");
  Text sub_parent_id_missing = utf8_to_ansi("子目录未克隆：上级目录ID未找到\r\n");
  Text goods_dir_missing = utf8_to_ansi("商品未对接：批量添加页无此目录\r\n");
  Text goods_dir_ambiguous = utf8_to_ansi("商品未对接：批量添加页有多个同名目录\r\n");
  Text batch_not_docked = utf8_to_ansi("页商品未对接：后台未接受或未连上，下次对接再提交\r\n");
  Text batch_unconfirmed = utf8_to_ansi("页商品未确认是否已对接，未再次提交，请在后台查看\r\n");
  Text refresh_first = utf8_to_ansi("您还没刷新目录");
  Text finished = utf8_to_ansi("目录克隆完成");
  Text notice = utf8_to_ansi("提示");
  Text stopped = utf8_to_ansi("对接已停止：");
  Text stopped_at = utf8_to_ansi("停在");
  Text before = utf8_to_ansi("之前\r\n");
  Text id_lookup = utf8_to_ansi("的ID查询");
  Text goods_page = utf8_to_ansi("的商品第");
  Text page_suffix = utf8_to_ansi("页");
  Text page_unread = utf8_to_ansi("页未读到\r\n");
  Text page_cut = utf8_to_ansi("页未读完：页面过大或过于复杂，本页商品留待下次对接\r\n");
  Text past_limit = utf8_to_ansi("的商品超过");
  Text past_limit_read = utf8_to_ansi("页，只读了前");
  Text past_limit_rest = utf8_to_ansi("页，其后的商品未对接，请在后台手动对接\r\n");
  Text goods_docking = utf8_to_ansi("的商品对接");
  Text session_expired = utf8_to_ansi("后台登录已失效，请在弹出的窗口重新登录\r\n");
  Text still_logged_out = utf8_to_ansi("重新登录后后台仍答未登录，");
  Text main_skipped = utf8_to_ansi("主目录跳过：上次对接已建\r\n");
  Text sub_skipped = utf8_to_ansi("子目录跳过：上次对接已建\r\n");
  Text main_skipped_unchecked = utf8_to_ansi("主目录跳过：上次对接已建，目录页未读到\r\n");
  Text sub_skipped_unchecked = utf8_to_ansi("子目录跳过：上次对接已建，目录页未读到\r\n");
  Text made_before_log_in = utf8_to_ansi("（登录失效前已建成）");
  Text unconfirmed = utf8_to_ansi("未确认是否已建，未再次提交\r\n");
  Text undecided = utf8_to_ansi(
      "未再次提交：上次对接未确认是否已建，目录页上没有能确定是它的目录，请在后台查看同名目录\r\n");
  Text journal_unwritable = utf8_to_ansi("对接记录写入失败：");
  Text journal_stop = utf8_to_ansi("对接记录无法写入（");
  Text journal_stop_why = utf8_to_ansi("），为免下次对接重复提交，");
  Text journal_unreadable = utf8_to_ansi("对接记录读取失败，为免重复建目录，本次对接未开始：");
  Text journal_busy =
      utf8_to_ansi("另一个卡盟对接助手正在用同一对接记录对接，为免重复提交，本次对接未开始：");
  Text run_log_unwritable = utf8_to_ansi("对接日志保存失败：");
  Text removals_unwritable = utf8_to_ansi("下架清单保存失败：");
  Text refused_status = utf8_to_ansi("：后台拒绝了请求（状态码");
  Text refused_status_end = utf8_to_ansi("）\r\n");
};

const Words& words();

// "A1的商品超过200页，只读了前200页，其后的商品未对接，请在后台手动对接\r\n": a
// goods list still going at the last page a run asks for is not the whole
// list.
Text goods_past_limit_line(const Text& name, int max_pages);

// "A1的商品对接：后台拒绝了请求（状态码403）\r\n": a write the back end, or a
// firewall or rate limiter in front of it, turned away by its status.
Text refused_status_line(const Text& what, long status);

}  // namespace korvani::docking_detail
