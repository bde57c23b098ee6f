#pragma once
// A simulated shop back end and supplier front end on 127.0.0.1, for users to
// try the tool on and for tests to run against in-process. Two listeners: the
// back end under /admin/ on one port (with the update channel under /updates/
// and the shop's own state as JSON at /demo/state; /demo/goods puts new goods
// on sale at the supplier, takes goods off sale and drops directories), the
// supplier front end on another. Pages are UTF-8; templates, catalogs and goods come from data files.
//
// Faults: status_500, drop, expired_session and refused answer before the
// request does anything (nothing is created or recorded as docked); delay, stall and
// truncated act on the answer of a request that has taken effect; status
// does either, as its rule says; redirect_chain answers before acting.
//
// Answer styles: back ends of this kind answer the same request in different
// shapes (a whole page, a script box that moves on, a redirect, JSON). Each
// style is a set of page files; the defaults are the shapes served first.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo_shop {

enum class Fault {
  none,
  delay,            // answer after delay_ms
  status_500,       // an error page with status 500
  drop,             // close the connection without an answer
  stall,            // send the head and part of the body, then nothing for stall_ms
  expired_session,  // the back-end session of the request expires: answered as logged out, and so is every
                    // later request of that session
  truncated,        // send only the first half of the page
  // The request is turned away with an ordinary answer (status 200), without
  // acting: a save or a batch save says in the shop's answer style that it
  // failed, a goods query that the supplier platform could not be reached.
  refused,
  // The request is answered with FaultRule::body (status 200), without
  // acting: a back end that answers a page of its own, or an empty one.
  answer,
  // The request is answered with FaultRule::status (any 4xx or 5xx) and
  // FaultRule::body as its page; an empty body gives the shop's own page for
  // that status: a firewall's reason page for 403, a rate limiter's for 429,
  // "not found" for 404 and the error page otherwise. A firewall or a rate
  // limiter turns the request away before the application sees it; a 5xx may
  // come after the application acted: FaultRule::acted_first.
  status,
  // The request is answered by redirects that end at the log-in form,
  // without acting: a 302 to a session check of the back end's, which
  // answers a 302 on to the log-in page; or (FaultRule::to_root) a 302 to
  // the back end's root (/admin/), which shows the log-in form. The session
  // of the request ends or not (FaultRule::ends_session).
  redirect_chain,
};

struct ReceivedRequest {
  std::string side;  // "backend", "supplier" or "updates"
  std::string method;
  std::string target;       // path with query, as on the request line
  std::string path;         // without query
  std::string header_text;  // every header line as received, each ended by "\r\n"
  std::string body;         // raw bytes
  // How long the shop held the request before handling it, measured by the
  // shop: the far back end's latency (0 when none is set).
  int latency_ms = 0;
  // The fault the shop's rules gave this request (none when none matched),
  // and Fault::status's code.
  Fault fault = Fault::none;
  int fault_status = 0;
  // A write that changed the shop: a directory saved, goods docked by an
  // accepted batch save. A write refused, answered as logged out or cut off
  // by a fault before it acted did not.
  bool took_effect = false;
};

struct Directory {
  std::string id;         // 8 characters for those the shop creates
  std::string name;       // bytes as received (UTF-8), form-decoded
  std::string parent_id;  // "0" at the top level
  // Made by a save request, not from the data, at start or by hand: what a
  // docking run wrote.
  bool saved = false;
};

struct BatchSave {
  std::string sign;
  std::vector<std::string> good_ids;
  std::string dir_id;
  bool key_ok = false;
  bool accepted = false;  // the goods were docked: right key, known directory, goods given
};

struct Goods {
  std::string id;
  std::string name;
};

struct FaultRule {
  std::string path_suffix;  // the fault applies to request paths ending in this
  Fault fault = Fault::none;
  int delay_ms = 0;
  int stall_ms = 0;
  int skip = 0;           // let this many matching requests through first
  int times = -1;         // then fault this many (-1: every one after)
  std::string body = {};  // Fault::answer's and Fault::status's page, UTF-8
  int status = 0;         // Fault::status's status code
  // Fault::status: the request does what it asks (a save saves, a batch
  // save docks) before its answer is replaced.
  bool acted_first = false;
  bool to_root = false;      // Fault::redirect_chain: one 302, to the back end's root
  bool ends_session = true;  // Fault::redirect_chain: the request's session ends with it
};

// How every page behind the log-in (main.html and the run's requests)
// answers without a session: a 302 to the log-in page, the log-in form itself,
// a script that moves the window on to the log-in page (window.location.href=
// or top.location.href=), or JSON {"code":-1,"msg":"请先登录"}.
// A back end of yet another kind answers an empty page (status 200); the
// log-in poll waits on that page. Not among kLoggedOutStyles: a run tells it
// only from the page the poll saw before the log-in.
enum class LoggedOutStyle { redirect, login_form, script_redirect, script_top, json, empty_page };

// How "directory/saveDirectory.html" answers, a refusal in the same style with
// its message: the whole page; a box that moves on to the directory page by
// script (window.location.href='initadd.html', or location.href = "..." with
// spaces); a 302 to the directory page, which then shows the message once; or
// JSON {"code":0,"msg":"添加成功"} ({"code":1,...} when refused); or the same
// JSON with every character beyond ASCII written as a \u escape, as PHP
// writes it by default.
enum class SaveStyle { page, script, script_spaced, redirect, json, json_escaped };

// How "platform/batchSaveGoodAndDirectory.html" answers: the whole page,
// JSON {"code":0,"msg":"对接成功"} ({"code":1,...} when refused), a box that
// moves on to the batch-adding page by script (back when refused), or a 302
// to the batch-adding page, which then shows the message once.
enum class BatchStyle { page, json, script, redirect };

inline constexpr LoggedOutStyle kLoggedOutStyles[] = {LoggedOutStyle::redirect, LoggedOutStyle::login_form,
                                                      LoggedOutStyle::script_redirect,
                                                      LoggedOutStyle::script_top, LoggedOutStyle::json};
inline constexpr SaveStyle kSaveStyles[] = {SaveStyle::page,     SaveStyle::script, SaveStyle::script_spaced,
                                            SaveStyle::redirect, SaveStyle::json,   SaveStyle::json_escaped};
inline constexpr BatchStyle kBatchStyles[] = {BatchStyle::page, BatchStyle::json, BatchStyle::script,
                                              BatchStyle::redirect};

// The names the command line uses ("login-form", "script-spaced"), and back.
std::string_view style_name(LoggedOutStyle style);
std::string_view style_name(SaveStyle style);
std::string_view style_name(BatchStyle style);
std::optional<LoggedOutStyle> parse_logged_out_style(std::string_view name);
std::optional<SaveStyle> parse_save_style(std::string_view name);
std::optional<BatchStyle> parse_batch_style(std::string_view name);

struct Options {
  std::string data_dir;  // empty: the source tree's data folder (or $KORVANI_DEMO_SHOP_DATA)
  std::string catalog = "catalog-default.txt";  // supplier catalog data file
  int generated_directories = 0;                // > 0: a generated catalog of this many main directories
  int generated_subs_each = 2;                  // sub-directories of each generated main directory
  // Back-end directories that exist before any run, beside those of the data:
  // "已有目录1" ... "已有目录N", in groups of 100 (each group a top-level
  // directory and 99 under it), as a shop that has been selling for years.
  int existing_directories = 0;
  SaveStyle save_style = SaveStyle::page;
  BatchStyle batch_style = BatchStyle::page;
  LoggedOutStyle logged_out_style = LoggedOutStyle::redirect;
  // A far back end: each request of the back end's pages and of the supplier
  // is held this long before it is handled, and answer bodies go out at no
  // more than this many kilobits per second (0: no limit).
  int latency_ms = 0;
  int kbps = 0;
  int backend_port = 0;  // 0: any free port
  int supplier_port = 0;
  std::string version = "1.13";  // version named by the version page
  // A release offered at the download address from the start, read from
  // this file, with "<file>.sig" beside it as its signature when that file is
  // there (empty: nothing offered until set_download).
  std::string release_file;
  // The oldest recorded requests are dropped beyond this many, so that a long
  // benchmark run does not grow without bound.
  std::size_t max_recorded_requests = 200000;
  // A sliding session: every answer to a logged-in back-end request sets the
  // session cookie again, same value, with an expiry later than the last one.
  bool session_renewal = false;
  // Sessions, of the back end and of the supplier alike, end when they have
  // been idle longer than this (0: never), as many real shops do; a request
  // the session makes restarts the count. Measured by the shop's clock.
  int session_idle_limit_ms = 0;
  // Names of directories and goods on the back end's pages are HTML-escaped
  // ("A&amp;B"); off, they stand raw ("A&B", "<b>"), as some back ends write
  // them.
  bool html_escaping = true;
};

class DemoShop {
 public:
  explicit DemoShop(Options options = {});
  ~DemoShop();
  DemoShop(const DemoShop&) = delete;
  DemoShop& operator=(const DemoShop&) = delete;

  bool start();  // false when a port could not be bound or the data is missing
  void stop();

  int backend_port() const;
  int supplier_port() const;
  std::string backend_entry_url() const;  // http://127.0.0.1:P/admin/index.html
  std::string backend_root() const;       // http://127.0.0.1:P/admin/
  std::string supplier_host() const;      // 127.0.0.1:Q
  std::string version_page_url() const;   // on the back-end port, /updates/version.html
  std::string download_url() const;       // /updates/korvani-dock (and its signature, .sig)

  // Demo accounts.
  static constexpr const char* backend_user = "admin";
  static constexpr const char* backend_password = "demo123";
  static constexpr const char* supplier_user = "demo";
  static constexpr const char* supplier_password = "demo123";
  std::string platform_id() const;       // the back end's ID of the demo supplier
  std::string unreachable_host() const;  // 127.0.0.1:R, a port held closed while the shop runs
  std::string unreachable_platform_id() const;
  // Adds an account to the supplier front end, or changes its password.
  void set_supplier_account(const std::string& user, const std::string& password);

  // What the shop now holds and what it was sent.
  std::vector<Directory> directories() const;
  std::vector<BatchSave> batch_saves() const;
  std::vector<std::string> goods_docked(const std::string& dir_id) const;
  std::vector<ReceivedRequest> requests() const;
  // Bytes of the bodies the back end's pages (/admin/) answered with, for
  // benchmarks that count what a run downloads.
  std::uint64_t backend_answer_bytes() const;
  void clear_requests();
  std::string state_json() const;  // the same as JSON (GET /demo/state on the back end)

  // Switches.
  void add_fault(const FaultRule& rule);
  void clear_faults();
  void set_logged_out_style(LoggedOutStyle style);
  void set_save_style(SaveStyle style);
  void set_batch_style(BatchStyle style);
  void set_latency_ms(int ms);
  void set_kbps(int kbps);
  void expire_backend_sessions();
  void set_session_renewal(bool on);       // Options::session_renewal
  void set_session_idle_limit_ms(int ms);  // Options::session_idle_limit_ms
  void set_html_escaping(bool on);         // Options::html_escaping
  // The clock the idle limit is measured by, in milliseconds: the system's
  // steady clock unless a test drives one of its own (an empty function
  // gives the system's back).
  void set_clock(std::function<std::int64_t()> now_ms);
  // Called once a directory save or a batch save has acted on the shop's
  // state, before its answer goes out, with the request's path; the state
  // stays locked meanwhile. Tests cut a run off there, where the back end
  // has done the write and the tool cannot know.
  void set_write_acted_hook(std::function<void(const std::string& path)> hook);
  void expire_supplier_sessions();
  void set_catalog_page(const std::string& page_utf8);  // replaces the supplier's catalog page
  std::string catalog_page() const;
  void set_goods(const std::string& supplier_dir_id, const std::vector<Goods>& goods);
  // New goods put on sale in a supplier sub-directory while the shop runs, as
  // suppliers do every day: `count` goods with ids the platform never used
  // before, at the end of the directory's list, so that its pages show them
  // last (on the last page, or a new one), or at `position` (0: first, as a
  // supplier that lists the newest first, which moves every older goods one
  // place on). Answers their ids in list order; none for a dropped
  // directory. People do the same, and what follows, on the page
  // /demo/goods of the back-end port.
  std::vector<std::string> add_goods(const std::string& supplier_dir_id, int count,
                                     std::optional<std::size_t> position = std::nullopt);
  // Goods taken off sale in a supplier sub-directory: `count` goods from the
  // end of its list, or from `position` on; the goods after them move up, so
  // that its pages no longer list them. Answers their ids in list order:
  // fewer when the list is shorter, none for an unknown or dropped directory.
  // The shop keeps what it took off, so that it can be put on sale again.
  std::vector<std::string> withdraw_goods(const std::string& supplier_dir_id, int count,
                                          std::optional<std::size_t> position = std::nullopt);
  // Goods that withdraw_goods took off this directory put on sale again,
  // with the same ids and names, at the end of its list in the order of
  // `ids`. Ids it did not take off this directory, or that the directory
  // lists again already (set_goods can put them back too), are passed over.
  // Answers the ids put back.
  std::vector<std::string> relist_goods(const std::string& supplier_dir_id,
                                        const std::vector<std::string>& ids);
  // The supplier drops a directory: the catalog page no longer lists it (a
  // main directory goes with its sub-directories) and the goods query of a
  // dropped sub-directory answers a page without goods, as an empty
  // directory's. A dropped directory stays dropped: goods set, added or
  // relisted there later are not listed. An id neither of the catalog nor
  // of a directory with goods does nothing. A catalog page given whole (by
  // set_catalog_page or an .html catalog file) is kept as it is: only the
  // goods go.
  void drop_catalog_directory(const std::string& supplier_dir_id);
  // The goods query pages its answer (nowPage, everyPage, 20 to a page by
  // default). Broken, it answers page 1 whatever page is asked for, as some
  // back ends do: a client that pages until no new goods come must stop.
  void set_goods_paging_broken(bool broken);
  void set_version(const std::string& version);
  void set_version_page(const std::string& page_utf8);  // replaces the whole page
  // The release's signature file, served at the download address followed by
  // ".sig" as it is given; nullopt (the start): that address answers 404.
  void set_download_signature(std::optional<std::string> text);
  void set_download(const std::string& bytes, bool gzip = false);
  bool download_signed() const;  // a signature file is served beside the release
  // As if made by hand; answers the new directory's id.
  std::string add_directory(const std::string& name_utf8, const std::string& parent_id = "0");
  void remove_directory(const std::string& id);

  // What the shop knows of where goods come from, for checks that docked
  // goods went into the directory cloned from their own supplier directory.
  // Names as the supplier's page writes them. Empty once the catalog page has
  // been replaced whole (the shop no longer knows its directories). Dropped
  // directories are in neither list.
  struct CatalogDirectory {
    std::string id;
    std::string name;
    std::string main_id;  // empty for a main directory
  };
  std::vector<CatalogDirectory> catalog_directories() const;
  // Supplier sub-directory id -> the ids of the goods the back end lists for it.
  std::map<std::string, std::vector<std::string>> goods_by_directory() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A catalog page of `main_count` main directories with `subs_each` sub-directories
// each, in the shape the supplier front end serves.
std::string generate_catalog_page(int main_count, int subs_each = 2);

}  // namespace demo_shop
