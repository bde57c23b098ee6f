#pragma once
// The catalog check list as the window shows it: a model of checkable items
// over CheckList, a filter in front of it, and the view `选择列表框1`. Item
// texts stay code-page bytes and become QStrings only when a row is painted,
// so a catalog of a hundred thousand directories fills and ticks in
// milliseconds. The model's rows are always the whole list's, as a docking
// run reads them; the filter only chooses which of them the view shows. The
// catalog work table `超级列表框1` gets a read-only model over the rows of
// CatalogTable.
#include <QAbstractListModel>
#include <QAbstractProxyModel>
#include <QAbstractTableModel>
#include <QListView>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/selection.h"
#include "text/text.h"

namespace korvani {

class CatalogListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit CatalogListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // Replaces every item, all unticked.
  void set_items(TextList items);
  void clear();

  int count() const { return list_.size(); }
  bool ticked(int row) const;
  Text text(int row) const;
  void set_ticked(int row, bool ticked);

  // The parent-follows rule with `current` as the current item (-1: none).
  void follow_parent(int current);
  // Select all / none.
  void set_all(bool ticked);
  // Ticks or unticks these rows (in list order) and no other.
  void set_ticked_rows(const std::vector<int>& rows, bool ticked);

  const TickCounts& counts() const { return list_.counts(); }
  const CheckList& list() const { return list_; }

  // A word shown before an item's text (what a preview says a run would do
  // with it) until any tick or the catalog changes.
  void set_marks(std::unordered_map<int, QString> marks);
  QString mark(int row) const;
  // Counts every change of a tick or of the items: a mark is good only for
  // the list it was made for.
  std::uint64_t generation() const { return generation_; }

 private:
  void ticks_changed(const std::vector<int>& rows);
  void clear_marks();
  // Tells the views about rows whose mark came or went.
  void marks_changed(const std::unordered_map<int, QString>& rows);

  CheckList list_;
  std::unordered_map<int, QString> marks_;
  std::uint64_t generation_ = 0;
};

// The rows the view shows: every row, or those whose id or name holds the
// search text. Ticks of the rows it hides stay as they are.
class CatalogFilterModel : public QAbstractProxyModel {
  Q_OBJECT

 public:
  explicit CatalogFilterModel(CatalogListModel* source, QObject* parent = nullptr);

  // An empty text shows every row.
  void set_filter(const QString& text);
  bool filtered() const { return filtered_; }
  // The whole list's rows shown, in list order.
  std::vector<int> shown_rows() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex mapToSource(const QModelIndex& proxy_index) const override;
  QModelIndex mapFromSource(const QModelIndex& source_index) const override;

 private:
  void refilter();
  void source_data_changed(const QModelIndex& top_left, const QModelIndex& bottom_right,
                           const QList<int>& roles);

  CatalogListModel* source_;
  std::string needle_;  // UTF-8
  bool filtered_ = false;
  std::vector<int> rows_;  // while filtered
};

// The check list box: a list view of checkable items of one height.
class CatalogListBox : public QListView {
  Q_OBJECT

 public:
  explicit CatalogListBox(QWidget* parent = nullptr);
  CatalogListModel* catalog_model() const { return model_; }
  CatalogFilterModel* filter_model() const { return filter_; }
  // The current item's row in the whole list, -1 when there is none.
  int current_row() const;
  // Makes that row of the whole list the current item, when it is shown.
  void set_current_row(int row);
  // Shows the items whose id or name holds `text`; the current item stays
  // current when it is still shown.
  void set_filter(const QString& text);

  void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                   const QList<int>& roles = QList<int>()) override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  CatalogListModel* model_;
  CatalogFilterModel* filter_;
};

// The work table's rows, column by column as headed.
class CatalogTableModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit CatalogTableModel(const CatalogTable& table, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

  // Tells the views about rows the table gained since the last call.
  void rows_appended();
  // Runs `replace`, which puts another table's rows in place of the table's.
  void replace_rows(const std::function<void()>& replace);

 private:
  const CatalogTable& table_;
  int shown_rows_ = 0;
};

}  // namespace korvani
