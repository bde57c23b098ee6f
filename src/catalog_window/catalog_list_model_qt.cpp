/*
 * Shows the catalog check list and the catalog table in Qt views. CatalogListModel wraps a
 * CheckList, hands its texts and ticks to views, folds tick changes into few dataChanged notices,
 * and can prefix rows with a bracketed mark until ticks or items change. CatalogFilterModel sits
 * between it and the list box, showing every row or those CheckList::matching finds, and maps
 * indexes both ways. CatalogTableModel shows a CatalogTable in five columns that grows as rows are
 * appended.
 */
#include "catalog_window/catalog_list_model_qt.h"

#include <QItemSelectionModel>
#include <QMouseEvent>
#include <algorithm>
#include <utility>

#include "text/qt_text_qt.h"

namespace korvani {

CatalogListModel::CatalogListModel(QObject* parent) : QAbstractListModel(parent) {}

int CatalogListModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has rows.
  return parent.isValid() ? 0 : list_.size();
}

QVariant CatalogListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= list_.size()) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      QString text = to_qstring(Text(list_.text(index.row())));
      // A marked row shows its mark before its text, both in the label and in the tooltip.
      if (!marks_.empty()) {
        if (const auto it = marks_.find(index.row()); it != marks_.end())
          text.prepend(QStringLiteral("【%1】").arg(it->second));
      }
      return text;
    }
    case Qt::CheckStateRole:
      return list_.ticked(index.row()) ? Qt::Checked : Qt::Unchecked;
    default:
      return {};
  }
}

Qt::ItemFlags CatalogListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

bool CatalogListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= list_.size()) return false;
  // Any state other than Checked, a partial one included, unticks; the answer is true even when
  // the tick was already so.
  set_ticked(index.row(), value.toInt() == Qt::Checked);
  return true;
}

void CatalogListModel::set_items(TextList items) {
  beginResetModel();
  // assign brings every item in unticked, and marks name rows of the old list, so both go with the
  // reset.
  list_.assign(std::move(items));
  marks_.clear();
  ++generation_;
  endResetModel();
}

void CatalogListModel::clear() { set_items({}); }

bool CatalogListModel::ticked(int row) const { return row >= 0 && row < list_.size() && list_.ticked(row); }

Text CatalogListModel::text(int row) const {
  return row >= 0 && row < list_.size() ? Text(list_.text(row)) : Text();
}

void CatalogListModel::set_ticked(int row, bool ticked) {
  if (list_.set_ticked(row, ticked)) ticks_changed({row});
}

// The list answers the changed rows in list order, which ticks_changed needs to merge neighbours.
void CatalogListModel::follow_parent(int current) { ticks_changed(list_.follow_parent(current)); }

void CatalogListModel::set_all(bool ticked) {
  // An empty list, or one already all so, reports no change, so the range below always has a valid
  // last row.
  if (list_.set_all(ticked)) {
    ++generation_;
    clear_marks();
    emit dataChanged(index(0), index(list_.size() - 1), {Qt::CheckStateRole});
  }
}

void CatalogListModel::set_ticked_rows(const std::vector<int>& rows, bool ticked) {
  ticks_changed(list_.set_ticked_rows(rows, ticked));
}

void CatalogListModel::set_marks(std::unordered_map<int, QString> marks) {
  // Old marks are cleared first so their rows repaint without them, and marks for rows outside the
  // list are dropped.
  clear_marks();
  std::erase_if(marks, [&](const auto& mark) { return mark.first < 0 || mark.first >= list_.size(); });
  if (marks.empty()) return;
  marks_ = std::move(marks);
  marks_changed(marks_);
}

QString CatalogListModel::mark(int row) const {
  const auto it = marks_.find(row);
  return it == marks_.end() ? QString() : it->second;
}

void CatalogListModel::clear_marks() {
  if (marks_.empty()) return;
  // The old marks are taken out before the notice, so the repaint reads the rows without them.
  const std::unordered_map<int, QString> gone = std::exchange(marks_, {});
  marks_changed(gone);
}

void CatalogListModel::marks_changed(const std::unordered_map<int, QString>& rows) {
  // One notice runs from the lowest to the highest marked row, rows between included; callers pass
  // a non-empty map, so both ends are real rows.
  int first = list_.size();
  int last = -1;
  for (const auto& [row, word] : rows) {
    first = std::min(first, row);
    last = std::max(last, row);
  }
  emit dataChanged(index(first), index(last), {Qt::DisplayRole, Qt::ToolTipRole});
}

void CatalogListModel::ticks_changed(const std::vector<int>& rows) {
  if (rows.empty()) return;
  ++generation_;
  // Any tick change takes the marks away.
  clear_marks();
  // The rows come in list order; each run of neighbours is one notice.
  std::size_t i = 0;
  // For rows 3, 4, 5 and 9 this sends two notices: 3 to 5 and 9 to 9.
  while (i < rows.size()) {
    std::size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    emit dataChanged(index(rows[i]), index(rows[j]), {Qt::CheckStateRole});
    i = j + 1;
  }
}

CatalogFilterModel::CatalogFilterModel(CatalogListModel* source, QObject* parent)
    : QAbstractProxyModel(parent), source_(source) {
  setSourceModel(source);
  // The list model changes only by a reset (a new catalog) and by changed
  // data (ticks, marks).
  connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); });
  // The filter is run again on the new items before views learn of the reset, so rowCount already
  // counts them.
  connect(source, &QAbstractItemModel::modelReset, this, [this] {
    refilter();
    endResetModel();
  });
  connect(source, &QAbstractItemModel::dataChanged, this, &CatalogFilterModel::source_data_changed);
}

void CatalogFilterModel::set_filter(const QString& text) {
  std::string needle = text.toUtf8().toStdString();
  // The same text in UTF-8 leaves the rows as they are, with no reset.
  if (needle == needle_) return;
  beginResetModel();
  needle_ = std::move(needle);
  refilter();
  endResetModel();
}

void CatalogFilterModel::refilter() {
  // With no text the proxy shows every source row in place and keeps no row list, so rows_ stays
  // empty.
  filtered_ = !needle_.empty();
  rows_ = filtered_ ? source_->list().matching(needle_) : std::vector<int>();
}

std::vector<int> CatalogFilterModel::shown_rows() const {
  return filtered_ ? rows_ : source_->list().matching({});
}

QModelIndex CatalogFilterModel::index(int row, int column, const QModelIndex& parent) const {
  if (parent.isValid() || column != 0 || row < 0 || row >= rowCount()) return {};
  return createIndex(row, 0);
}

QModelIndex CatalogFilterModel::parent(const QModelIndex&) const { return {}; }

int CatalogFilterModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return filtered_ ? static_cast<int>(rows_.size()) : source_->count();
}

int CatalogFilterModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 1; }

QModelIndex CatalogFilterModel::mapToSource(const QModelIndex& proxy_index) const {
  if (!proxy_index.isValid() || proxy_index.model() != this) return {};
  const int row = proxy_index.row();
  if (!filtered_) return source_->index(row);
  if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
  return source_->index(rows_[static_cast<std::size_t>(row)]);
}

QModelIndex CatalogFilterModel::mapFromSource(const QModelIndex& source_index) const {
  if (!source_index.isValid() || source_index.model() != source_) return {};
  if (!filtered_) return index(source_index.row(), 0);
  // rows_ is in list order, so a binary search finds a source row; a row the filter hides maps to
  // an invalid index.
  const auto it = std::lower_bound(rows_.begin(), rows_.end(), source_index.row());
  if (it == rows_.end() || *it != source_index.row()) return {};
  return index(static_cast<int>(it - rows_.begin()), 0);
}

void CatalogFilterModel::source_data_changed(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                             const QList<int>& roles) {
  if (!filtered_) {
    emit dataChanged(index(top_left.row(), 0), index(bottom_right.row(), 0), roles);
    return;
  }
  // The rows shown are in list order: those within the changed range are
  // neighbours here too.
  const auto first = std::lower_bound(rows_.begin(), rows_.end(), top_left.row());
  // With rows_ 2, 7, 8, 15 and rows 5 to 10 changed, first lands on 7 and end on 15, so proxy rows
  // 1 to 2 are announced.
  const auto end = std::upper_bound(first, rows_.end(), bottom_right.row());
  if (first == end) return;
  emit dataChanged(index(static_cast<int>(first - rows_.begin()), 0),
                   index(static_cast<int>(end - rows_.begin()) - 1, 0), roles);
}

CatalogListBox::CatalogListBox(QWidget* parent)
    : QListView(parent), model_(new CatalogListModel(this)), filter_(new CatalogFilterModel(model_, this)) {
  setObjectName(QStringLiteral("选择列表框1"));
  // One height for every row: the view lays out a long catalog without
  // measuring each item.
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setModel(filter_);
}

int CatalogListBox::current_row() const {
  // The item the user last clicked or moved to, as long as it is selected.
  const QModelIndex current = currentIndex();
  // -1 when there is no current row or it is not selected; otherwise the filter's row is mapped to
  // its row in the whole list.
  if (!current.isValid() || !selectionModel() || !selectionModel()->isSelected(current)) return -1;
  return filter_->mapToSource(current).row();
}

void CatalogListBox::set_current_row(int row) {
  // A row the filter hides leaves the current index as it is.
  const QModelIndex shown = filter_->mapFromSource(model_->index(row));
  if (shown.isValid()) setCurrentIndex(shown);
}

void CatalogListBox::set_filter(const QString& text) {
  // The list row is noted before the filter's reset drops the current index, and is made current
  // again if still shown.
  const int current = current_row();
  filter_->set_filter(text);
  if (current >= 0) {
    set_current_row(current);
    if (currentIndex().isValid()) scrollTo(currentIndex());
  }
}

void CatalogListBox::mousePressEvent(QMouseEvent* event) {
  // A click on an item's check box makes it the current item too, as in a
  // check list box; the view alone would only toggle the tick.
  const QModelIndex index = indexAt(event->position().toPoint());
  // Only the left button moves the current item; the base class still handles every press.
  if (index.isValid() && event->button() == Qt::LeftButton) setCurrentIndex(index);
  QListView::mousePressEvent(event);
}

void CatalogListBox::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                 const QList<int>& roles) {
  // A tick changes no row's size, yet the list view answers every change
  // with a new layout of all rows: a pass over the whole catalog on each
  // timer event. Repainting the rows in view is all a tick needs.
  if (roles.size() == 1 && roles.front() == Qt::CheckStateRole) {
    // The rect spans both ends, cut to the viewport, so a change wholly out of view repaints
    // nothing; mark changes carry other roles and go below.
    const QRect changed = (visualRect(top_left) | visualRect(bottom_right)).intersected(viewport()->rect());
    if (!changed.isEmpty()) viewport()->update(changed);
    return;
  }
  QListView::dataChanged(top_left, bottom_right, roles);
}

CatalogTableModel::CatalogTableModel(const CatalogTable& table, QObject* parent)
    : QAbstractTableModel(parent), table_(table), shown_rows_(static_cast<int>(table.size())) {}

int CatalogTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_rows_;
}

int CatalogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 5; }

QVariant CatalogTableModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || index.row() >= shown_rows_) return {};
  const CatalogRow row = table_.row(static_cast<std::size_t>(index.row()));
  switch (index.column()) {
    case 0:
      return to_qstring(row.number);
    case 1:
      return to_qstring(row.main_id);
    case 2:
      return to_qstring(row.main_name);
    case 3:
      return to_qstring(row.sub_id);
    case 4:
      return to_qstring(row.sub_name);
    default:
      return {};
  }
}

QVariant CatalogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const QString headings[] = {QStringLiteral("序列号"), QStringLiteral("主目录ID"),
                                     QStringLiteral("主目录名称"), QStringLiteral("子目录ID"),
                                     QStringLiteral("子目录名称")};
  return section >= 0 && section < 5 ? QVariant(headings[section]) : QVariant();
}

void CatalogTableModel::replace_rows(const std::function<void()>& replace) {
  // The table changes inside the reset, so views never see new rows under the old count.
  beginResetModel();
  replace();
  shown_rows_ = static_cast<int>(table_.size());
  endResetModel();
}

void CatalogTableModel::rows_appended() {
  const int rows = static_cast<int>(table_.size());
  // Only growth is announced: with 10 rows shown and 14 in the table, rows 10 to 13 are inserted;
  // otherwise nothing.
  if (rows <= shown_rows_) return;
  beginInsertRows(QModelIndex(), shown_rows_, rows - 1);
  shown_rows_ = rows;
  endInsertRows();
}

}  // namespace korvani
