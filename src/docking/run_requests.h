#pragma once
// The requests of a docking run: the back end's paths, one answer decoded,
// and the bodies of its writes. A request is sent by the run alone.
#include <optional>
#include <string>
#include <string_view>

#include "backend/backend_answers.h"
#include "docking/goods_update.h"
#include "text/text.h"
#include "web/web_request.h"

namespace korvani::docking_detail {

constexpr std::string_view kSaveDirectory = backend_page_path(BackendStep::save);
constexpr std::string_view kDirectoryPage = backend_page_path(BackendStep::directory_page);
constexpr std::string_view kGoodsQuery = backend_page_path(BackendStep::goods_page);
constexpr std::string_view kBatchAddPage = backend_page_path(BackendStep::batch_add_page);
constexpr std::string_view kBatchSave = backend_page_path(BackendStep::batch_save);

// The back end answers this many goods to a page; a page with fewer is the
// last one, and asking for the next would cost a request for nothing.
constexpr int kGoodsPerPage = kGoodsPageSize;

// One answer of the back end, decoded.
struct Reply {
  Text page;
  std::string final_url;
  std::string redirected_to;  // where a write's own answer sent it on, if anywhere
  bool connected = false;     // a server was reached
  long status = 0;            // of the answer at the end of the chain; 0 when none came
  // A whole answer that is no server error. A write whose answer is not
  // whole, or is a server error, may still have taken effect.
  bool whole = false;
  bool cancelled = false;  // ended in flight by a stop or a closing window
};

// Sends one request (a POST with `body`, else a GET) and decodes its answer.
Reply post(const Text& url, const std::optional<std::string>& body, const RequestOptions& options = {});

// The body of a directory save.
std::string save_directory_body(const Text& name, const Text& parent_id);

}  // namespace korvani::docking_detail
