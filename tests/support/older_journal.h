#pragma once
// Goods lines as versions of the tool before goods were recorded by id wrote
// them into the journal: users still have such files, so the tests write
// them to see that they are read right. The program no longer writes any.
#include <filesystem>
#include <utility>

#include "docking/run_journal.h"
#include "platform/files.h"

namespace korvani::test {

class OlderJournal {
 public:
  OlderJournal(std::filesystem::path path, Text backend_root, Text supplier_host)
      : path_(std::move(path)), root_(std::move(backend_root)), host_(std::move(supplier_host)) {}

  // "goods": every goods page of the directory docked.
  bool all_goods_docked(const Text& dir, const Text& backend_id, const Text& name) const {
    JournalEntry e = line(dir, backend_id, name);
    e.goods_docked = true;
    return write(e);
  }
  // "pages:N": pages 1 to N docked.
  bool goods_pages(const Text& dir, const Text& backend_id, const Text& name, int pages) const {
    JournalEntry e = line(dir, backend_id, name);
    e.goods_pages = pages;
    return write(e);
  }
  // "unconfirmed:N": the batch save of page N about to be sent.
  bool unconfirmed_page(const Text& dir, const Text& backend_id, const Text& name, int page) const {
    JournalEntry e = line(dir, backend_id, name);
    e.unconfirmed_page = page;
    return write(e);
  }
  // "unsent:N": that batch save surely not taken.
  bool unsent_page(const Text& dir, const Text& backend_id, const Text& name, int page) const {
    JournalEntry e = line(dir, backend_id, name);
    e.unsent_page = page;
    return write(e);
  }

 private:
  JournalEntry line(const Text& dir, const Text& backend_id, const Text& name) const {
    return {root_, host_, dir, backend_id, name};
  }
  bool write(const JournalEntry& e) const { return platform::append_line_durably(path_, journal_line(e)); }

  std::filesystem::path path_;
  Text root_;
  Text host_;
};

}  // namespace korvani::test
