/*
 * Clears the shared state at exit: each listed text is swapped with a fresh empty Text, and
 * destroy() is called on the regex before it is freed.
 */
#include "state/program_state.h"

namespace korvani {

void ProgramState::release() {
  for (Text* t : {&backend_url, &backend_root, &backend_page, &supplier_host, &supplier_id, &supplier_account,
                  &supplier_password, &sign_str, &good_ids, &good_dirs, &version_page_text, &update_page_text,
                  &update_download_url}) {
    Text().swap(*t);
  }
  catalog_text.clear();
  if (shared_regex) {
    shared_regex->destroy();
    shared_regex.reset();
  }
}

}  // namespace korvani
