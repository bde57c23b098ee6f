#include "docking/run_requests.h"

#include "backend/backend_pages.h"
#include "docking/docking.h"
#include "state/program_state.h"

namespace korvani {
namespace docking_detail {

Reply post(const Text& url, const std::optional<std::string>& body, const RequestOptions& options) {
  WebAnswer answer =
      body ? web_request_answer(url, 1, *body, options) : web_request_answer(url, 1, {}, options);
  Reply reply;
  reply.page = percent_decode(answer.body);
  reply.final_url = std::move(answer.final_url);
  reply.redirected_to = std::move(answer.redirected_to);
  reply.connected = answer.connected;
  reply.status = answer.status;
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

}  // namespace docking_detail

using docking_detail::kGoodsPerPage;

std::string goods_query_body(const Text& supplier_id, const Text& directory_id, int now_page) {
  // Ids are read out of pages; one holding "&" or "=" must not add a field.
  return "keyWord=&keyType=1&goodPlat=0&platFormId=" + form_value(supplier_id) +
         "&directoryId=" + form_value(directory_id) + "&nowPage=" + std::to_string(now_page) +
         "&everyPage=" + std::to_string(kGoodsPerPage);
}

}  // namespace korvani
