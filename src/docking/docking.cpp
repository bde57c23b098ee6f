#include "docking/docking.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "backend/backend_answers.h"
#include "backend/backend_pages.h"
#include "catalog/catalog.h"
#include "catalog/catalog_item.h"
#include "docking/docking_decisions.h"
#include "docking/goods_update.h"
#include "docking/goods_update_run.h"
#include "docking/run_journal.h"
#include "docking/run_record.h"
#include "state/program_state.h"
#include "supplier/supplier_login.h"
#include "web/web_request.h"

namespace korvani {
namespace {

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
  Text run_log_unwritable = utf8_to_ansi("对接日志保存失败：");
};

const Words& words() {
  static const Words w;
  return w;
}

constexpr std::string_view kSaveDirectory = "directory/saveDirectory.html";
constexpr std::string_view kDirectoryPage = "directory/initadd.html";
constexpr std::string_view kGoodsQuery = "platform/platFormDirGoodsDataQuery.html";
constexpr std::string_view kBatchAddPage = "platform/batchAddGoods.html";
constexpr std::string_view kBatchSave = "platform/batchSaveGoodAndDirectory.html";

// One answer of the back end, decoded.
struct Reply {
  Text page;
  std::string final_url;
  std::string redirected_to;  // where a write's own answer sent it on, if anywhere
  bool connected = false;     // a server was reached
  // A whole answer that is no server error. A write whose answer is not
  // whole, or is a server error, may still have taken effect.
  bool whole = false;
  bool cancelled = false;  // ended in flight by a stop or a closing window
};

Reply post(const Text& url, const std::optional<std::string>& body, const RequestOptions& options = {}) {
  WebAnswer answer =
      body ? web_request_answer(url, 1, *body, options) : web_request_answer(url, 1, {}, options);
  Reply reply;
  reply.page = percent_decode(answer.body);
  reply.final_url = std::move(answer.final_url);
  reply.redirected_to = std::move(answer.redirected_to);
  reply.connected = answer.connected;
  reply.whole = answer.complete && answer.status < 500;
  reply.cancelled = answer.cancelled;
  return reply;
}

std::string save_directory_body(const Text& name, const Text& parent_id) {
  // The name travels as UTF-8; only the bytes that would split or change the
  // form are escaped, so "Q币&点卡" stays one title.
  return "titleStyle=&title=" + form_value(ansi_to_utf8(name)) +
         "&isHot=0&parentId=" + form_value(parent_id) + "&state=1&ispub=1&istojoin=1&introduction=";
}

// The runs still going in this process, so that the program can let them
// finish their request and keep their journal and log before it ends.
struct LiveRuns {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

LiveRuns& live_runs() {
  static LiveRuns runs;
  return runs;
}

class LiveRun {
 public:
  LiveRun() {
    std::lock_guard lock(live_runs().mutex);
    ++live_runs().count;
  }
  ~LiveRun() {
    {
      std::lock_guard lock(live_runs().mutex);
      --live_runs().count;
    }
    live_runs().ended.notify_all();
  }
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;
};

// Two runs at once on one window or one state would each make every
// directory again and write the same docking texts: a second click that
// slips in before the first run has disabled the button gets a worker that
// leaves at once. The window hands each run a copy of the program's texts,
// so the view is what two runs of one window share.
class RunSlot {
 public:
  RunSlot(const CatalogView& view, const ProgramState& state) : keys_{&view, &state} {
    std::lock_guard lock(mutex());
    for (const void* key : keys_)
      if (active().count(key)) return;
    for (const void* key : keys_) active().insert(key);
    taken_ = true;
  }
  ~RunSlot() { release(); }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;

  bool taken() const { return taken_; }
  void release() {
    if (!taken_) return;
    std::lock_guard lock(mutex());
    for (const void* key : keys_) active().erase(key);
    taken_ = false;
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::set<const void*>& active() {
    static std::set<const void*> s;
    return s;
  }
  const void* keys_[2];
  bool taken_ = false;
};

// Where a run stands in the catalog, for the line that says where it ended.
struct Where {
  Text name;         // of the item under way
  const Text* step;  // what of it comes next; null for the item itself
  int page = 0;      // of its goods, for the goods query
};

class DockingRun {
 public:
  DockingRun(CatalogView& view, ProgramState& state, RunSlot& slot, bool with_goods)
      : view_(view), state_(state), slot_(slot), root_(state.backend_root), with_goods_(with_goods) {}

  void run() {
    walk();
    keep_record();
  }

 private:
  // What a request came to.
  enum class Outcome {
    done,        // the answer carries its step's sign (or is not judged)
    failed,      // it does not, and the back end is not logged out
    logged_out,  // the back end's main page reads as logged out
  };

  void walk() {
    const Words& w = words();
    if (gone()) return;
    view_.set_button_enabled(false);
    if (gone()) return;
    view_.set_timer_interval(0);
    if (gone()) return;
    if (view_.item_count() == 0) {
      if (gone()) return;
      view_.show_box(w.refresh_first, w.notice);
      restore();
      return;
    }
    if (gone()) return;
    started_ = local_time_now();
    // Counted once: items added or removed while the run goes on are not
    // walked.
    const int count = view_.item_count();
    int total = 0;
    for (int i = 0; i < count; ++i) {
      if (gone()) return;
      if (view_.item_ticked(i)) ++total;
    }
    if (gone()) return;
    view_.set_progress(0, total);
    if (gone()) return;
    skip_ = view_.skip_docked_directories();
    if (!state_.files_dir.empty()) {
      journal_.emplace(files_path(state_.files_dir, run_journal_file_name), state_.backend_root,
                       state_.supplier_host);
      // What earlier runs made is unknown: skipping it is impossible, and
      // making it again would give the shop a second copy of each.
      if (!journal_->readable() && skip_) {
        log(w.journal_unreadable + utf8_to_ansi(journal_->path().string()) + "\r\n");
        ended_ = true;
      }
    }
    decisions_.emplace(journal_ ? &*journal_ : nullptr, skip_);

    int done = 0;
    for (int i = 0; i < count && !ended_; ++i) {
      if (gone()) return;
      if (!view_.item_ticked(i)) continue;
      if (gone()) return;
      const Text text = view_.item_text(i);
      const CatalogItem item = parse_catalog_item(text);
      if (stop_asked()) {
        end_at({item.name, nullptr});
        break;
      }
      if (!log(text + "\r\n")) return;
      if (!(item.is_main ? handle_main(item) : handle_sub(item))) {
        if (gone()) return;
        break;
      }
      if (gone()) return;
      ++done;
      view_.set_progress(done, std::max(total, done));
    }
    if (gone()) return;
    if (!log(run_summary_line(counts_))) return;
    keep_record();
    if (gone()) return;
    view_.show_box(w.finished, w.notice);
    restore();
  }

  // Each step asks first: once the window is gone the run ends without
  // touching it again.
  bool gone() {
    if (!closed_ && view_.closed()) closed_ = true;
    return closed_;
  }

  bool stop_asked() { return !gone() && view_.stop_requested(); }

  bool log(const Text& line) {
    run_log_.push_back(line);
    if (gone()) return false;
    view_.append_log(line);
    return true;
  }

  // The run's log goes to its own file, however the run ended; a window
  // that went mid-run still gets its record, with the summary.
  void keep_record() {
    if (state_.files_dir.empty() || run_log_.empty() || record_kept_) return;
    record_kept_ = true;
    if (closed_) run_log_.push_back(run_summary_line(counts_));
    const auto path = write_run_log(state_.files_dir, started_, run_log_);
    if (path.empty()) log(words().run_log_unwritable + utf8_to_ansi(run_log_file_name(started_)) + "\r\n");
  }

  // The button comes back last: a click the moment it does starts a run that
  // finds the texts of this one in place, the slot free, and the timer
  // running, which it stops again in turn.
  void restore() {
    if (gone()) return;
    view_.keep_docking_texts(state_);
    if (gone()) return;
    view_.set_timer_interval(kSelectionTimerMs);
    slot_.release();
    if (gone()) return;
    view_.set_button_enabled(true);
  }

  // The run ends here (stop pressed, or no new log-in): one line says where.
  bool end_at(const Where& where, const Text& why = {}) {
    const Words& w = words();
    Text place = where.name;
    if (where.step) place += *where.step;
    if (where.page > 0) place += std::to_string(where.page) + w.page_suffix;
    log(w.stopped + why + w.stopped_at + place + w.before);
    ended_ = true;
    return false;
  }

  // One request, unless the window went or the user stopped before it. A
  // closing window ends the request in flight; the stop button ends a page
  // read in flight, but lets a write finish, since a save cut off leaves the
  // back end's state unknown.
  std::optional<Reply> send(std::string_view path, const std::optional<std::string>& body, const Where& where,
                            bool stoppable, RequestKind kind = RequestKind::page) {
    if (gone()) return std::nullopt;
    if (stoppable && stop_asked()) {
      end_at(where);
      return std::nullopt;
    }
    RequestOptions options;
    options.kind = kind;
    const bool cancel_on_stop = stoppable && kind != RequestKind::write;
    options.should_stop = [this, cancel_on_stop] {
      return view_.closed() || (cancel_on_stop && view_.stop_requested());
    };
    Reply reply = post(root_ + Text(path), body, options);
    if (reply.cancelled && !gone()) end_at(where);
    return reply;
  }

  // The one rule: an answer with its step's sign went well; one without it
  // is a lost session only when the back end's main page says so.
  Outcome judge(BackendStep step, const Reply& reply, std::string_view name = {}) {
    if (carries_success_sign(step, reply.page, name, reply.final_url)) return Outcome::done;
    // A batch save's answer has no sign of its own: a whole answer that is
    // neither a log-in page nor a refusal took effect.
    if (step == BackendStep::batch_save && !looks_like_login_page(reply.page, reply.final_url))
      return batch_save_refused(reply.page) ? Outcome::failed : Outcome::done;
    // Nobody answered: no page to ask either.
    if (!reply.connected || gone()) return Outcome::failed;
    RequestOptions options;
    options.should_stop = [this] { return view_.closed(); };
    const WebAnswer main = web_request_answer(main_page_url(root_), 0, {}, options);
    const SessionState session =
        judge_main_page(percent_decode(main.body), main.complete && main.status > 0 && main.status < 500,
                        state_.backend_page_before_login);
    return session == SessionState::logged_out ? Outcome::logged_out : Outcome::failed;
  }

  // Whether a write was answered by a redirect to an ordinary page (post,
  // redirect, get): the back end took it, whatever the page it leads to says
  // (that page may turn the request away for a session lost meanwhile). A
  // write is judged by its own answer, not only by the end of the chain.
  static bool redirected_to_ordinary_page(const Reply& reply) {
    return !reply.redirected_to.empty() && !looks_like_login_page({}, reply.redirected_to);
  }

  // Pauses the run until the user has logged in again; false when the run
  // has to end instead.
  bool log_in_again(const Where& where) {
    if (!log(words().session_expired)) return false;
    if (gone()) return false;
    const bool back = view_.wait_for_backend_login();
    if (gone()) return false;
    if (!back) return end_at(where);
    ++session_;
    return true;
  }

  // What a page read came to.
  struct Read {
    bool ok = false;     // the page carries its step's sign
    bool whole = false;  // a whole answer, no server error
  };

  // A page the run reads (the directory page, a goods page, the batch-adding
  // page): asked again once after a new log-in. False when the run has to
  // end.
  bool read(BackendStep step, std::string_view path, const std::optional<std::string>& body, Text& page,
            const Where& where, bool stoppable, Read& result, std::string_view name = {}) {
    for (int attempt = 0;; ++attempt) {
      std::optional<Reply> reply = send(path, body, where, stoppable);
      if (!reply || reply->cancelled) return false;
      const Outcome outcome = judge(step, *reply, name);
      page = std::move(reply->page);
      if (outcome != Outcome::logged_out) {
        result = {outcome == Outcome::done, reply->whole};
        return true;
      }
      // Logged in again, and the back end still answers as logged out: a
      // third try would only repeat that.
      if (attempt > 0) return end_at(where, words().still_logged_out);
      if (!log_in_again(where)) return false;
    }
  }

  // The directory page, which also serves as the newest picture of what the
  // back end holds: when it lists directories at all. A failed request or an
  // error page says nothing of what the back end holds.
  bool read_directory_page(const Where& where, bool stoppable, bool* listed = nullptr) {
    Read result;
    if (!read(BackendStep::directory_page, kDirectoryPage, std::nullopt, page_, where, stoppable, result))
      return false;
    if (listed) *listed = result.ok;
    if (result.ok) decisions_->set_holdings(page_);
    return true;
  }

  // The journal's entry for this supplier directory when it stands for a
  // directory the back end still holds; the directory page is read for that
  // at most once a run (again only when it could not be read).
  // `undecided`: an earlier save of unknown fate that no directory settles.
  bool confirmed(const Text& supplier_dir_id, const Where& where, std::optional<JournalEntry>& out,
                 bool& undecided) {
    if (!with_holdings_for(supplier_dir_id, where)) return false;
    out = decisions_->earlier(supplier_dir_id, unchecked_, &undecided);
    return true;
  }

  // Neither saved again nor taken as made: one line says what to check.
  bool hold_back(const CatalogItem& item) {
    ++counts_.failed;
    return log(item.name + words().undecided);
  }

  // Reads the directory page when deciding on this supplier directory wants
  // it; the run's page stays what it was.
  bool with_holdings_for(const Text& supplier_dir_id, const Where& where) {
    if (!decisions_->wants_holdings(supplier_dir_id)) return true;
    const Text kept = page_;
    if (!read_directory_page(where, true)) return false;
    page_ = kept;
    return true;
  }

  void journal_unwritable() {
    if (journal_failed_) return;  // said once a run
    journal_failed_ = true;
    log(words().journal_unwritable + utf8_to_ansi(journal_->path().string()) + "\r\n");
  }

  // A directory line of the journal; an empty `backend_id` notes a save that
  // is about to be sent, or that may have taken effect without its id read.
  bool note_directory(const CatalogItem& item, const Text& backend_id, const Text& parent_id,
                      bool unsaved = false) {
    if (!journal_ || journal_->add_directory(item.id, backend_id, item.name, parent_id, unsaved)) return true;
    journal_unwritable();
    return false;
  }

  // A note that had to go before a write could not be written. With
  // skipping on, the next run would trust the journal and send that write a
  // second time: the run ends here instead. False when the run ends.
  bool journal_not_written(const Where& where) {
    if (!skip_) return true;
    return end_at(where,
                  words().journal_stop + utf8_to_ansi(journal_->path().string()) + words().journal_stop_why);
  }

  enum class Saved { yes, no, maybe, ended };

  // Saves one directory: noted in the journal before it is sent, and noted
  // again as unsaved when it certainly did not take effect (a directory
  // that may have been made keeps the first note, which the next run
  // confirms by name). After a lost session the save is sent again at most
  // once, and only when the directory page shows it was not made.
  Saved save(const CatalogItem& item, const Text& parent_id, const Where& where, Text& made_id) {
    if (gone()) return Saved::ended;
    if (stop_asked()) {
      end_at(where);
      return Saved::ended;
    }
    const std::string body = save_directory_body(item.name, parent_id);
    if (!note_directory(item, Text(), parent_id) && !journal_not_written(where)) return Saved::ended;
    // The directories of this name the back end held before the save, as
    // far as the run knows them: after a lost session, one that is not
    // among them is this save's.
    const bool pictured = decisions_->holdings_read();
    std::set<Text> known = made_ids_;
    if (journal_) known.merge(journal_->claimed_ids(item.id));
    if (pictured)
      for (Text& id : directory_option_ids(decisions_->holdings(), item.name)) known.insert(std::move(id));
    before_save_ = known;
    for (int attempt = 0;; ++attempt) {
      std::optional<Reply> reply = send(kSaveDirectory, body, where, true, RequestKind::write);
      if (!reply) {
        // Nothing sent: the note stands for a save that never was.
        note_directory(item, Text(), parent_id, true);
        return Saved::ended;
      }
      // Cut off in flight (the window went): the first note stays, for the
      // next run to confirm by name.
      if (reply->cancelled) return Saved::ended;
      after_save_page_ = false;
      if (redirected_to_ordinary_page(*reply)) {
        page_ = std::move(reply->page);
        return Saved::yes;
      }
      const Outcome outcome = judge(BackendStep::save, *reply);
      page_ = std::move(reply->page);
      if (outcome == Outcome::done) return Saved::yes;
      if (outcome == Outcome::failed) {
        // Nobody answered: nothing was made.
        if (!reply->connected) {
          note_directory(item, Text(), parent_id, true);
          return Saved::no;
        }
        // An answer without the sign (cut, a server error, a style of its
        // own) may still belong to a save that took effect: the directory
        // page read right after is the evidence.
        const Seen seen = look_after_save(item, known, pictured, where, made_id);
        if (seen == Seen::ended) return Saved::ended;
        if (seen == Seen::made) return Saved::yes;
        if (seen == Seen::unclear || !reply->whole) return Saved::maybe;
        note_directory(item, Text(), parent_id, true);
        return Saved::no;
      }
      if (attempt > 0) {
        end_at(where, words().still_logged_out);
        return Saved::ended;
      }
      if (!log_in_again(where)) return Saved::ended;
      // Made before the session was lost after all?
      const Seen seen = look_after_save(item, known, pictured, where, made_id);
      if (seen == Seen::ended) return Saved::ended;
      if (seen == Seen::made) {
        log(item.name + words().made_before_log_in + "\r\n");
        return Saved::yes;
      }
      // The page could not be read or compared with an earlier one, or it
      // lists more than one new directory of that name: sending again could
      // make a copy.
      if (seen == Seen::unclear) {
        log(item.name + words().unconfirmed);
        return Saved::maybe;
      }
    }
  }

  enum class Seen { made, not_made, unclear, ended };

  // What the directory page, read after a save whose answer did not say it
  // worked, shows of it: one new directory of its name (not among `known`,
  // the ids of that name the back end held before as far as the run knows,
  // and those the journal gives to other items) is the save's. Without an
  // earlier picture (`pictured` false: the run's first save) a directory of
  // that name may as well be an older one: unclear.
  Seen look_after_save(const CatalogItem& item, const std::set<Text>& known, bool pictured,
                       const Where& where, Text& made_id) {
    bool listed = false;
    if (!read_directory_page(where, false, &listed)) return Seen::ended;
    after_save_page_ = listed;
    if (!listed) return Seen::unclear;
    std::vector<Text> fresh;
    for (const Text& id : directory_option_ids(page_, item.name))
      if (!known.count(id)) fresh.push_back(id);
    if (fresh.size() == 1 && pictured) {
      made_id = fresh.front();
      return Seen::made;
    }
    return fresh.empty() ? Seen::not_made : Seen::unclear;
  }

  bool handle_main(const CatalogItem& item) {
    const Words& w = words();
    const Where here{item.name, nullptr};
    if (with_goods_) {
      if (!log(item.id + "\r\n")) return false;
      if (!log(item.name + "\r\n")) return false;
    }
    std::optional<JournalEntry> earlier;
    bool undecided = false;
    if (!confirmed(item.id, here, earlier, undecided)) return false;
    if (undecided) {
      decisions_->set_parent(item.id, {Text(), false});
      return hold_back(item);
    }
    if (earlier) {
      decisions_->set_parent(item.id, {earlier->backend_id, true});
      ++counts_.skipped;
      return log(item.name + (unchecked_ ? w.main_skipped_unchecked : w.main_skipped));
    }
    Text made_id;
    const Saved saved = save(item, "0", here, made_id);
    if (saved == Saved::ended) return false;
    saved == Saved::yes ? ++counts_.created : ++counts_.failed;
    log(item.name + (saved == Saved::yes ? w.main_ok : w.main_failed));
    if (gone()) return false;
    Text id = made_id;
    if (id.empty()) {
      // Looked up even after a failed save: a directory of that name that the
      // back end already holds serves as well. The page the save was judged
      // by serves, when it was read.
      if (!after_save_page_ && !read_directory_page({item.name, &w.id_lookup}, saved != Saved::yes))
        return false;
      id = find_directory_option_id(page_, item.name);
    }
    decisions_->set_parent(item.id, {id, false});
    if (saved != Saved::no && !id.empty()) {
      made_ids_.insert(id);
      note_directory(item, id, "0");
    }
    return true;
  }

  bool handle_sub(const CatalogItem& item) {
    const Words& w = words();
    const Where here{item.name, nullptr};
    if (!item.parent_id.empty() && !decisions_->has_parent(item.parent_id) &&
        !with_holdings_for(item.parent_id, here))
      return false;
    const DockingDecisions::Parent* parent = decisions_->parent_of(item);
    if (!parent) {
      ++counts_.failed;
      return log(item.name + w.sub_parent_not_cloned);
    }
    if (parent->id.empty()) {
      ++counts_.failed;
      return log(item.name + w.sub_parent_id_missing);
    }
    const Text parent_id = parent->id;
    const bool parent_earlier = parent->earlier;
    if (!log(parent_id + w.returned_id)) return false;
    // Under a main directory made in this run there is nothing to skip.
    if (parent_earlier) {
      std::optional<JournalEntry> earlier;
      bool undecided = false;
      if (!confirmed(item.id, here, earlier, undecided)) return false;
      if (undecided) return hold_back(item);
      if (earlier) {
        ++counts_.skipped;
        if (!log(item.name + (unchecked_ ? w.sub_skipped_unchecked : w.sub_skipped))) return false;
        // Its goods: what the supplier added since the earlier run, and only
        // that.
        if (!with_goods_) return true;
        return update_goods(item, earlier->backend_id);
      }
    }
    Text made_id;
    const Saved saved = save(item, parent_id, here, made_id);
    if (saved == Saved::ended) return false;
    if (saved != Saved::yes) {
      ++counts_.failed;
      return log(item.name + w.sub_failed);
    }
    ++counts_.created;
    if (!log(item.name + w.sub_ok)) return false;
    // Goods docking learns the new id from the batch-adding page it reads
    // anyway; a cloning run reads it from the directory page, for the
    // journal.
    if (with_goods_) return dock_goods(item, made_id, parent_id, true);
    if (made_id.empty() && journal_) {
      // The one of its name that was not there before the save: with names
      // that repeat under other parents the last of the name need not be it.
      if (!read_directory_page({item.name, &w.id_lookup}, false)) return false;
      std::vector<Text> fresh;
      for (Text& id : directory_option_ids(page_, item.name))
        if (!before_save_.count(id) && !made_ids_.count(id)) fresh.push_back(std::move(id));
      if (fresh.size() == 1) made_id = fresh.front();
    }
    if (!made_id.empty()) {
      made_ids_.insert(made_id);
      note_directory(item, made_id, parent_id);
    }
    return true;
  }

  // The back-end directory of `sub` in the batch-adding page: the one with
  // the id the run knows, or, for a directory this run just made without
  // its id read, the one of its name that the back end did not hold before
  // the save and that no other item owns. Empty when the page does not
  // settle it; `ambiguous` when more than one such directory stands there.
  Text batch_target(const Text& page, const CatalogItem& sub, const Text& known_id, bool& ambiguous) {
    ambiguous = false;
    if (!known_id.empty()) return batch_directory_listed(page, known_id, sub.name) ? known_id : Text();
    std::vector<Text> fresh;
    for (Text& id : batch_directory_ids(page, sub.name))
      if (!before_save_.count(id) && !made_ids_.count(id)) fresh.push_back(std::move(id));
    if (fresh.size() > 1) ambiguous = true;
    return fresh.size() == 1 ? fresh.front() : Text();
  }

  // Every page of a sub-directory just made, one batch save a page, until a
  // page brings fewer goods than a page holds, no goods, or only goods an
  // earlier page brought. Each batch save is noted in the journal by the
  // goods ids it sends, so that a later run docks only what is added since.
  bool dock_goods(const CatalogItem& sub, Text backend_id, const Text& parent_id, bool just_made) {
    const Words& w = words();
    const Where docking{sub.name, &w.goods_docking};
    std::set<Text> seen;
    bool directory_found = false;
    for (int number = 1; number <= kMaxGoodsPages; ++number) {
      const Where asking{sub.name, &w.goods_page, number};
      const std::string query = goods_query_body(state_.supplier_id, sub.id, number);
      Text page;
      Read result;
      // Right after the save, its id is learnt before a stop is obeyed:
      // without it a rerun could not tell the directory was made.
      if (!read(BackendStep::goods_page, kGoodsQuery, query, page, asking, !just_made || directory_found,
                result))
        return false;
      int key_session = session_;
      // A page without goods and without the key (an error page sent as a
      // whole answer, a page cut short) is not read: nothing of it is sent,
      // and the next run asks for it again.
      const bool unread = !result.ok;
      if (unread) {
        if (!log(sub.name + w.goods_page + std::to_string(number) + w.page_unread)) return false;
      }
      const GoodsPage found = read_goods_page(page);
      if (found.cut_short) {
        // Docking the part that was read would leave the rest of the page
        // for a rerun that can only send the whole page again: nothing of
        // it is sent, and the next run asks for it anew.
        if (!log(sub.name + w.goods_page + std::to_string(number) + w.page_cut)) return false;
        break;
      }
      if (found.has_key) state_.sign_str = found.key;
      std::vector<Text> fresh;
      for (const Text& id : found.good_ids)
        if (seen.insert(id).second) fresh.push_back(id);
      // The first page is saved even without goods, as the back end has
      // always been sent one batch save per docked sub-directory.
      if (number > 1 && fresh.empty()) break;
      const bool last_page = found.good_ids.size() < static_cast<std::size_t>(kGoodsPageSize);
      state_.good_ids = join(fresh);

      if (!directory_found) {
        Text batch_page;
        Read listed;
        if (!read(BackendStep::batch_add_page, kBatchAddPage, std::nullopt, batch_page, docking, false,
                  listed, sub.name))
          return false;
        bool ambiguous = false;
        const Text target = batch_target(batch_page, sub, backend_id, ambiguous);
        if (just_made && !target.empty()) {
          backend_id = target;
          made_ids_.insert(backend_id);
          note_directory(sub, backend_id, parent_id);
        }
        if (target.empty()) return log(sub.name + (ambiguous ? w.goods_dir_ambiguous : w.goods_dir_missing));
        state_.good_dirs = target;
        directory_found = true;
        if (stop_asked()) return end_at(asking);
      }
      if (unread) {
        // The back end has always been sent one batch save per docked
        // sub-directory: it goes out without goods, with the key of an
        // earlier page, and nothing of it is journalled.
        if (batch_save(query, asking, docking, key_session) == BatchFate::ended) return false;
        break;
      }
      // Noted by its goods ids before it is sent: a run cut off after the
      // send leaves goods of unknown fate for the next run to name, never
      // goods sent twice.
      const bool noted = !journal_ || backend_id.empty() ||
                         journal_->add_unconfirmed_ids(sub.id, backend_id, sub.name, fresh);
      if (!noted && !journal_not_written(docking)) return false;
      const BatchFate fate = batch_save(query, asking, docking, key_session);
      if (fate == BatchFate::ended) {
        // Nothing went out after the note.
        if (noted && journal_ && !backend_id.empty())
          journal_->add_unsent_ids(sub.id, backend_id, sub.name, fresh);
        return false;
      }
      const Text page_name = sub.name + w.goods_page + std::to_string(number);
      if (fate == BatchFate::not_docked) {
        // Surely not taken: the next run sends it again.
        if (journal_ && !backend_id.empty() && !journal_->add_unsent_ids(sub.id, backend_id, sub.name, fresh))
          journal_unwritable();
        if (!log(page_name + w.batch_not_docked)) return false;
        break;
      }
      if (fate == BatchFate::unknown || fate == BatchFate::cut) {
        // Perhaps taken: its note stays; never sent again without the user,
        // never forgotten.
        counts_.unconfirmed_pages.push_back(page_name + w.page_suffix);
        if (!log(page_name + w.batch_unconfirmed) || fate == BatchFate::cut) return false;
        break;
      }
      counts_.goods += static_cast<int>(fresh.size());
      if (journal_ && !backend_id.empty() && !journal_->add_docked_ids(sub.id, backend_id, sub.name, fresh))
        journal_unwritable();
      if (gone()) return false;
      view_.wait_ms(kDockedDirectoryPauseMs);
      if (gone()) return false;
      if (last_page) break;
      if (number < kMaxGoodsPages && stop_asked()) return end_at({sub.name, &w.goods_page, number + 1});
    }
    return true;
  }

  // The run's requests, log and pause, lent to the update of one directory
  // made earlier.
  class UpdateSteps : public GoodsUpdateSteps {
   public:
    UpdateSteps(DockingRun& run, const CatalogItem& sub, Text backend_id, bool unchecked)
        : run_(run),
          sub_(sub),
          backend_id_(std::move(backend_id)),
          unchecked_(unchecked),
          docking_{sub.name, &words().goods_docking} {}

    ReadGoodsPage read_goods_page(int number) override {
      ReadGoodsPage out;
      query_ = goods_query_body(run_.state_.supplier_id, sub_.id, number);
      Text page;
      Read result;
      if (!run_.read(BackendStep::goods_page, kGoodsQuery, query_, page,
                     {sub_.name, &words().goods_page, number}, true, result))
        return out;
      key_session_ = run_.session_;
      if (!result.ok) {
        out.outcome = ReadGoodsPage::Outcome::unread;
        return out;
      }
      GoodsPage found = korvani::read_goods_page(page);
      if (found.has_key) run_.state_.sign_str = found.key;
      out.outcome = found.cut_short ? ReadGoodsPage::Outcome::cut_short : ReadGoodsPage::Outcome::read;
      out.ids = std::move(found.good_ids);
      return out;
    }

    // The directory page showed the directory's id under its name. When it
    // could not be read, the batch-adding page must list them before a
    // batch save goes there.
    bool directory_ready() override {
      if (!unchecked_) {
        run_.state_.good_dirs = backend_id_;
        return true;
      }
      Text batch_page;
      Read listed;
      if (!run_.read(BackendStep::batch_add_page, kBatchAddPage, std::nullopt, batch_page, docking_, false,
                     listed, sub_.name))
        return false;
      bool ambiguous = false;
      const Text target = run_.batch_target(batch_page, sub_, backend_id_, ambiguous);
      if (target.empty()) {
        run_.log(sub_.name + (ambiguous ? words().goods_dir_ambiguous : words().goods_dir_missing));
        return false;
      }
      run_.state_.good_dirs = target;
      return true;
    }

    BatchOutcome send_batch(const std::vector<Text>& ids) override {
      run_.state_.good_ids = join(ids);
      switch (run_.batch_save(query_, {sub_.name, &words().goods_page, 1}, docking_, key_session_)) {
        case BatchFate::docked:
          return BatchOutcome::docked;
        case BatchFate::not_docked:
          return BatchOutcome::not_docked;
        case BatchFate::unknown:
          return BatchOutcome::unknown;
        case BatchFate::cut:
          return BatchOutcome::cut;
        case BatchFate::ended:
          break;
      }
      return BatchOutcome::ended;
    }

    bool log(const Text& line) override { return run_.log(line); }

    bool pause() override {
      if (run_.gone()) return false;
      run_.view_.wait_ms(kDockedDirectoryPauseMs);
      return !run_.gone();
    }

    bool stopped() override {
      if (!run_.stop_asked()) return false;
      run_.end_at(docking_);
      return true;
    }

    bool note_not_written() override { return run_.journal_not_written(docking_); }
    void journal_unwritable() override { run_.journal_unwritable(); }

   private:
    DockingRun& run_;
    const CatalogItem& sub_;
    const Text backend_id_;
    const bool unchecked_;
    const Where docking_;
    std::string query_;
    int key_session_ = 0;
  };

  // A sub-directory made earlier that the back end still holds: every goods
  // page read, only the goods it has not got docked.
  bool update_goods(const CatalogItem& sub, const Text& backend_id) {
    UpdateSteps steps(*this, sub, backend_id, unchecked_);
    const DirectoryGoodsUpdate result = update_directory_goods(
        steps, journal_ ? &*journal_ : nullptr, sub.id, backend_id, sub.name, kGoodsPageSize, kMaxGoodsPages);
    ++counts_.updated;
    counts_.update.add(result.update);
    counts_.goods += result.docked;
    counts_.unconfirmed_pages.insert(counts_.unconfirmed_pages.end(), result.unconfirmed.begin(),
                                     result.unconfirmed.end());
    return result.go_on;
  }

  enum class BatchFate { docked, not_docked, unknown, cut, ended };

  // One batch save, judged by its own answer: docked only when a whole
  // answer came that is neither a log-in page nor a refusal; surely not
  // docked when nobody answered or the back end refused; of unknown fate
  // when the answer was cut off, a server error, or ran past its deadline.
  // Sent again only when the back end was logged out at the time of its
  // answer, once, after the goods page was read again for the new session's
  // key.
  BatchFate batch_save(const std::string& query, const Where& asking, const Where& docking, int key_session) {
    for (int attempt = 0;; ++attempt) {
      // The key belongs to the session that served the page.
      if (key_session != session_) {
        Text page;
        Read result;
        if (!read(BackendStep::goods_page, kGoodsQuery, query, page, asking, true, result))
          return BatchFate::ended;
        key_session = session_;
        const GoodsPage again = read_goods_page(page);
        if (again.has_key) state_.sign_str = again.key;
      }
      const std::string body = "signStr=" + form_value(state_.sign_str) +
                               "&goodIds=" + form_value(state_.good_ids) +
                               "&goodDirs=" + form_value(state_.good_dirs);
      std::optional<Reply> reply = send(kBatchSave, body, docking, true, RequestKind::write);
      if (!reply) return BatchFate::ended;  // nothing sent
      // Cut off in flight by a closing window: it may have been taken.
      if (reply->cancelled) return BatchFate::cut;
      if (!reply->connected) return BatchFate::not_docked;
      if (redirected_to_ordinary_page(*reply)) return BatchFate::docked;
      if (!reply->whole) return BatchFate::unknown;
      const Outcome outcome = judge(BackendStep::batch_save, *reply);
      if (outcome == Outcome::done) return BatchFate::docked;
      if (outcome == Outcome::failed) return BatchFate::not_docked;
      if (attempt > 0) {
        end_at(docking, words().still_logged_out);
        return BatchFate::ended;
      }
      if (!log_in_again(docking)) return BatchFate::ended;
    }
  }

  static Text join(const std::vector<Text>& ids) {
    Text out;
    for (const Text& id : ids) {
      if (!out.empty()) out += ',';
      out += id;
    }
    return out;
  }

  CatalogView& view_;
  ProgramState& state_;
  RunSlot& slot_;
  const Text root_;
  const bool with_goods_;
  bool closed_ = false;
  bool ended_ = false;
  bool skip_ = true;
  Text page_;
  bool after_save_page_ = false;  // page_ is the directory page read after the last save
  std::set<Text> before_save_;    // ids of the last saved name that were not that save's
  std::optional<DockingDecisions> decisions_;
  std::set<Text> made_ids_;  // back-end ids of the directories this run made
  std::optional<RunJournal> journal_;
  bool journal_failed_ = false;
  bool unchecked_ = false;  // the last confirmation trusted the journal alone
  int session_ = 0;         // new log-ins in this run
  RunCounts counts_;
  LocalTime started_;
  std::vector<Text> run_log_;
  bool record_kept_ = false;
};

void run_docking(CatalogView& view, ProgramState& state, bool with_goods) {
  LiveRun live;
  RunSlot slot(view, state);
  if (!slot.taken()) return;
  DockingRun(view, state, slot, with_goods).run();
}

}  // namespace

void clone_directories(CatalogView& view, ProgramState& state) { run_docking(view, state, false); }

void clone_and_dock_goods(CatalogView& view, ProgramState& state) { run_docking(view, state, true); }

bool wait_for_docking_runs(int timeout_ms) {
  LiveRuns& runs = live_runs();
  std::unique_lock lock(runs.mutex);
  return runs.ended.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return runs.count == 0; });
}

std::string goods_query_body(const Text& supplier_id, const Text& directory_id, int now_page) {
  // Ids are read out of pages; one holding "&" or "=" must not add a field.
  return "keyWord=&keyType=1&goodPlat=0&platFormId=" + form_value(supplier_id) +
         "&directoryId=" + form_value(directory_id) + "&nowPage=" + std::to_string(now_page) +
         "&everyPage=" + std::to_string(kGoodsPageSize);
}

void query_directory_goods(ProgramState& state, const Text& directory_id, const Text& supplier_id,
                           int now_page) {
  const Reply reply =
      post(state.backend_root + Text(kGoodsQuery), goods_query_body(supplier_id, directory_id, now_page));
  const GoodsPage found = read_goods_page(reply.page);
  Text ids;
  for (const Text& id : found.good_ids) {
    if (!ids.empty()) ids += ',';
    ids += id;
  }
  state.good_ids = std::move(ids);
  if (found.has_key) state.sign_str = found.key;
}

}  // namespace korvani
