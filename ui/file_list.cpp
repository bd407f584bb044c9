/*
 * Shows the files of one folder in a QTreeView as a flat list that can be sorted and checked.
 * TFileList owns the items and a map from item to row. It starts a worker read of the folder and
 * polls it every 20 ms on the window thread; when the read finishes it moves the entries in and
 * applies the view's sort again. TFileListModel is a thin view over that list: it reaches items by
 * row, gets names, paths, types and dates lazily through TLocalFileItem, and writes only the check
 * state of the name column. The waits_ list lets Cancel or the destructor end the nested event
 * loops of FillAndWait and ListPaths.
 */
#include "ui/file_list.h"

#include <QEventLoop>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QMimeDatabase>
#include <QTimer>

#include <algorithm>
#include <set>

#include "core/format.h"
#include "core/translate.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"

namespace {

constexpr int kPollMilliseconds = 20;

}  // namespace

// --- items ----------------------------------------------------------------------------------

TFileItem::TFileItem() : typeName_(Translated("ShellFileType", u"File")) {}

// The folder is everything before the last slash: "/a/b.txt" gives "/a", "/b.txt" gives "/", and a
// path without a slash gives an empty string.
QString TFileItem::FolderPart() {
  const QString path = FullPath();
  const int slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return {};
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

// The shared plain file icon stays until FetchType finds a themed one; the size is copied now, and
// the other fields are converted only when first asked for.
TLocalFileItem::TLocalFileItem(TShellEntry entry, const QIcon& plainIcon) : entry_(std::move(entry)) {
  size_ = entry_.Size;
  icon_ = plainIcon;
}

// Converted from UTF-8 on the first call; later calls return the cached string, and FullPath works
// the same way.
QString TLocalFileItem::DisplayName() {
  if (!nameFetched_) {
    nameFetched_ = true;
    displayName_ = Utf8ToQString(entry_.Name);
  }
  return displayName_;
}

QString TLocalFileItem::FullPath() {
  if (!pathFetched_) {
    pathFetched_ = true;
    fullPath_ = Utf8ToQString(entry_.Path);
  }
  return fullPath_;
}

void TLocalFileItem::FetchType() {
  if (typeFetched_) return;
  typeFetched_ = true;
  // By name only: looking into the contents would read the file on the window thread.
  static const QMimeDatabase database;
  // MatchExtension judges by the name alone, so a name without a known extension gets the default
  // type, and the item keeps "File" and the plain icon.
  const QMimeType type = database.mimeTypeForFile(DisplayName(), QMimeDatabase::MatchExtension);
  if (!type.isValid() || type.isDefault()) return;
  if (!type.comment().isEmpty()) typeName_ = type.comment();
  // Uses the type's own themed icon if there is one, otherwise its generic icon, otherwise the
  // current icon.
  icon_ = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), icon_));
}

QString TLocalFileItem::TypeName() {
  FetchType();
  return typeName_;
}

QIcon TLocalFileItem::Icon() {
  FetchType();
  return icon_;
}

TDateTime TLocalFileItem::Modified() {
  if (!dateFetched_) {
    dateFetched_ = true;
    // The file system keeps UTC; the user reads local time.
    modified_ = entry_.LastWrite == 0 ? 0 : UtcToLocal(DateTimeOf(entry_.LastWrite));
  }
  return modified_;
}

// --- model ----------------------------------------------------------------------------------

TFileListModel::TFileListModel(TFileList* list) : QAbstractItemModel(list), list_(list) {}

QModelIndex TFileListModel::index(int row, int column, const QModelIndex& parent) const {
  // The list is flat: a valid parent, or a row or column out of range, gives an invalid index;
  // each valid index carries the item pointer.
  if (parent.isValid() || row < 0 || row >= list_->Count() || column < 0 || column >= kFileListColumns) {
    return {};
  }
  return createIndex(row, column, list_->Item(row));
}

QModelIndex TFileListModel::parent(const QModelIndex&) const { return {}; }

int TFileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_->Count();
}

int TFileListModel::columnCount(const QModelIndex&) const { return kFileListColumns; }

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  TFileItem* item = list_->ItemOf(index);
  if (item == nullptr) return {};
  // The tool tip repeats the cell text, so a truncated cell can still be read in full.
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
    switch (index.column()) {
      case kColumnName: return item->DisplayName();
      case kColumnPath: return item->FolderPart();
      case kColumnModified:
        // The backed-up column reaches the default case and stays empty.
        return item->Modified() == 0 ? QString() : ToQString(FormatLocalStamp(item->Modified()));
      case kColumnType: return item->TypeName();
      case kColumnSize: return ToQString(FormatSize(item->Size()));
      default: return QString();
    }
  }
  // For other roles, only the size column's alignment is given; the icon and the check box belong
  // to the name column alone.
  if (index.column() != kColumnName) {
    if (role == Qt::TextAlignmentRole && index.column() == kColumnSize) {
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
  }
  if (role == Qt::DecorationRole) return item->Icon();
  if (role == Qt::CheckStateRole) return item->Checked ? Qt::Checked : Qt::Unchecked;
  return {};
}

bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TFileItem* item = list_->ItemOf(index);
  if (item == nullptr || role != Qt::CheckStateRole || index.column() != kColumnName) return false;
  // Any state other than Unchecked, partial included, counts as checked.
  item->Checked = value.toInt() != Qt::Unchecked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  // ItemChecked is emitted only for edits made through the model; SetChecked and the bulk setters
  // below change items without emitting it.
  emit list_->ItemChecked(item);
  return true;
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kColumnName: return Translated("FileListName", u"Name");
    case kColumnPath: return Translated("FileListPath", u"Path");
    case kColumnModified: return Translated("FileListDateModified", u"Date Modified");
    case kColumnBackedUp: return Translated("FileListDateBackedUp", u"Date Backed Up");
    case kColumnType: return Translated("FileListType", u"Type");
    case kColumnSize: return Translated("FileListSize", u"Size");
    default: return {};
  }
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
  if (list_->ItemOf(index) == nullptr) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kColumnName) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

void TFileListModel::sort(int column, Qt::SortOrder order) {
  auto& items = list_->items_;
  // Each comparer returns a negative, zero or positive result, so the single lambda below serves
  // both orders.
  std::function<int(TFileItem*, TFileItem*)> compare;
  switch (column) {
    case kColumnName:
      compare = [](TFileItem* a, TFileItem* b) { return a->DisplayName().compare(b->DisplayName(), Qt::CaseInsensitive); };
      break;
    case kColumnPath:
      compare = [](TFileItem* a, TFileItem* b) { return a->FolderPart().compare(b->FolderPart(), Qt::CaseInsensitive); };
      break;
    case kColumnType:
      compare = [](TFileItem* a, TFileItem* b) { return a->TypeName().compare(b->TypeName(), Qt::CaseInsensitive); };
      break;
    case kColumnModified:
      compare = [](TFileItem* a, TFileItem* b) {
        return a->Modified() < b->Modified() ? -1 : (a->Modified() > b->Modified() ? 1 : 0);
      };
      break;
    case kColumnSize:
      compare = [](TFileItem* a, TFileItem* b) { return a->Size() < b->Size() ? -1 : (a->Size() > b->Size() ? 1 : 0); };
      break;
    // This includes the hidden backed-up column; the items and the layout are left untouched.
    default:
      return;  // nothing to order by
  }
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Persistent indexes, such as the selection and the current row, are recorded as items because
  // rows move. After the sort each one is pointed at its item's new row, keeping its column.
  const QModelIndexList before = persistentIndexList();
  std::vector<TFileItem*> itemsBefore;
  for (const QModelIndex& index : before) itemsBefore.push_back(list_->ItemOf(index));
  // stable_sort keeps equal items in their current order, so sorting by type after sorting by name
  // leaves the files of each type in name order.
  std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
    const int result = compare(a.get(), b.get());
    return order == Qt::AscendingOrder ? result < 0 : result > 0;
  });
  // rows_ must be rebuilt before RowOf is used below, or it would return the rows from before the
  // sort.
  list_->IndexRows();
  QModelIndexList after;
  for (int i = 0; i < before.size(); ++i) {
    const QModelIndex row = list_->RowOf(itemsBefore[static_cast<size_t>(i)]);
    after.push_back(row.isValid() ? index(row.row(), before[i].column()) : QModelIndex());
  }
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// --- list -----------------------------------------------------------------------------------

TFileList::TFileList(QTreeView* view, QObject* owner, std::shared_ptr<TShellEnumerator> enumerator)
    : QObject(owner),
      view_(view),
      enumerator_(enumerator ? std::move(enumerator) : MakeLocalShellEnumerator()),
      poll_(new QTimer(this)) {
  model_ = new TFileListModel(this);
  fileIcon_ = QFileIconProvider().icon(QAbstractFileIconProvider::File);
  poll_->setInterval(kPollMilliseconds);
  connect(poll_, &QTimer::timeout, this, &TFileList::Poll);
  view_->setModel(model_);
  view_->setAccessibleName(Translated("FileListFiles", u"Files"));
  view_->setRootIsDecorated(false);
  view_->setUniformRowHeights(true);
  view_->setAllColumnsShowFocus(true);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // data() gives this column no text, so it stays hidden.
  view_->setColumnHidden(kColumnBackedUp, true);
  // Room for a typical name, a short folder, a date and a type; the size fits its own width.
  const int widths[kFileListColumns] = {220, 160, 120, 120, 120, 80};
  for (int column = 0; column < kFileListColumns; ++column) view_->setColumnWidth(column, widths[column]);
  // Sorting starts by name, ascending. Turning sorting on makes the view sort the model at once,
  // and Poll applies the sort again after each fill.
  view_->header()->setSortIndicator(kColumnName, Qt::AscendingOrder);
  view_->setSortingEnabled(true);
}

// The read is stopped first, then any nested wait is ended so FillAndWait or ListPaths can return.
// The model is detached from the view before it is deleted, so the view is not left pointing at a
// deleted model.
TFileList::~TFileList() {
  Abandon();
  for (QEventLoop* wait : waits_) wait->quit();
  if (view_ != nullptr && view_->model() == model_) view_->setModel(nullptr);
  delete model_;
  model_ = nullptr;
}

TFileItem* TFileList::ItemOf(const QModelIndex& row) const {
  // An index from another model, or a row past the current count, gives null instead of an
  // out-of-range access.
  if (!row.isValid() || row.model() != model_ || row.row() < 0 || row.row() >= Count()) return nullptr;
  return items_[static_cast<size_t>(row.row())].get();
}

QModelIndex TFileList::RowOf(const TFileItem* item) const {
  auto it = rows_.find(item);
  // Uses the map kept by IndexRows and points at column 0; an item not in the list gives an
  // invalid index.
  return it == rows_.end() ? QModelIndex() : model_->index(it->second, 0);
}

void TFileList::IndexRows() {
  rows_.clear();
  rows_.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) rows_[items_[i].get()] = static_cast<int>(i);
}

void TFileList::Abandon() {
  // The worker is asked to terminate and the pointer is dropped, so a later Poll finds no read and
  // does nothing. The busy cursor set by Fill is removed.
  if (read_) read_->Terminate();
  read_.reset();
  poll_->stop();
  if (view_ != nullptr) view_->viewport()->unsetCursor();
}

void TFileList::Clear() {
  Abandon();
  model_->beginResetModel();
  items_.clear();
  rows_.clear();
  model_->endResetModel();
}

// Returns at once and emits Filled when Poll sees the read finish. While cancelled, it emits
// Filled(false) at once without reading.
void TFileList::Fill(const WideString& folder) {
  Clear();
  folder_ = folder;
  if (cancelled_) {
    emit Filled(false);
    return;
  }
  read_ = TEnumObjectThread::Start(enumerator_, platform::WideToUtf8(folder), kEnumFiles);
  if (view_ != nullptr) view_->viewport()->setCursor(Qt::BusyCursor);
  poll_->start();
}

bool TFileList::FillAndWait(const WideString& folder) {
  bool result = false;
  bool done = false;
  QEventLoop loop;
  const QMetaObject::Connection connection = connect(this, &TFileList::Filled, &loop, [&](bool ok) {
    result = ok;
    done = true;
    loop.quit();
  });
  Fill(folder);
  // Filled may already have fired inside Fill, in the cancelled case, so the loop runs only if it
  // has not. The loop is listed in waits_ so Cancel or the destructor can quit it.
  if (!done) {
    waits_.push_back(&loop);
    loop.exec();
    waits_.erase(std::find(waits_.begin(), waits_.end(), &loop));
  }
  disconnect(connection);
  // True only when Filled(true) arrived; a loop quit from outside without a Filled signal gives
  // false.
  return done && result;
}

void TFileList::Poll() {
  if (!read_ || !read_->Finished()) return;
  // The read is taken out before any signal is emitted, so a Filled handler that calls Fill again
  // starts a new read instead of seeing this one.
  const std::shared_ptr<TEnumObjectThread> read = std::move(read_);
  read_.reset();
  poll_->stop();
  if (view_ != nullptr) view_->viewport()->unsetCursor();
  if (read->Result() != TEnumObjectThread::kSucceeded) {
    emit Filled(false);
    return;
  }
  std::vector<std::unique_ptr<TFileItem>> items;
  for (TShellEntry& entry : read->TakeEntries()) {
    // Folders are skipped: the list shows only files.
    if (entry.Folder) continue;
    items.push_back(std::make_unique<TLocalFileItem>(std::move(entry), fileIcon_));
  }
  // An empty folder inserts no rows, since an insertion needs at least one row, but still reports
  // success.
  if (!items.empty()) {
    model_->beginInsertRows({}, 0, static_cast<int>(items.size()) - 1);
    items_ = std::move(items);
    IndexRows();
    model_->endInsertRows();
    // Items arrive in enumeration order; the view's current sort indicator then orders them.
    ApplySort();
  }
  emit Filled(true);
}

void TFileList::ApplySort() {
  if (view_ == nullptr || !view_->isSortingEnabled()) return;
  model_->sort(view_->header()->sortIndicatorSection(), view_->header()->sortIndicatorOrder());
}

// Lists a folder synchronously without touching the shown items and returns the file paths sorted.
// *ok is set to true only on success. When cancelled, or when the read fails or has not finished,
// the result is an empty vector with *ok false.
std::vector<WideString> TFileList::ListPaths(const WideString& folder, bool* ok) {
  if (ok != nullptr) *ok = false;
  if (cancelled_) return {};
  const std::shared_ptr<TEnumObjectThread> read =
      TEnumObjectThread::Start(enumerator_, platform::WideToUtf8(folder), kEnumFiles);
  // Its own loop and timer, so a handler that lists another folder meanwhile (the events run
  // on) neither ends this wait nor is ended by it.
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(kPollMilliseconds);
  connect(&poll, &QTimer::timeout, &loop, [&] {
    // The poll also ends the wait once cancelled_ is set, beside Cancel's own quit of the loops in
    // waits_.
    if (read->Finished() || cancelled_) loop.quit();
  });
  if (!read->Finished()) {
    poll.start();
    waits_.push_back(&loop);
    loop.exec();
    waits_.erase(std::find(waits_.begin(), waits_.end(), &loop));
  }
  if (cancelled_ || !read->Finished() || read->Result() != TEnumObjectThread::kSucceeded) {
    // Terminate also covers a wait that ended before the worker finished.
    read->Terminate();
    return {};
  }
  std::vector<WideString> paths;
  for (const TShellEntry& entry : read->TakeEntries()) {
    if (!entry.Folder) paths.push_back(platform::Utf8ToWide(entry.Path));
  }
  // Sorted with WideString's own ordering, whatever column the view is sorted by.
  std::sort(paths.begin(), paths.end());
  if (ok != nullptr) *ok = true;
  return paths;
}

void TFileList::Cancel() {
  // cancelled_ stays set until Resume, so every later Fill and ListPaths ends at once without
  // reading.
  cancelled_ = true;
  const bool wasFilling = read_ != nullptr;
  Abandon();
  for (QEventLoop* wait : waits_) wait->quit();
  // Emits Filled(false) only when a fill was running, so a waiting FillAndWait gets an answer
  // while an idle list emits nothing.
  if (wasFilling) emit Filled(false);
}

void TFileList::Resume() { cancelled_ = false; }

void TFileList::SetChecked(TFileItem* item, bool checked) {
  // A null item or an unchanged state sends no signal.
  if (item == nullptr || item->Checked == checked) return;
  item->Checked = checked;
  const QModelIndex row = RowOf(item);
  emit model_->dataChanged(row, row, {Qt::CheckStateRole});
}

void TFileList::SetCheckedPaths(const std::vector<WideString>& paths) {
  const std::set<WideString> wanted(paths.begin(), paths.end());
  // Full paths must match exactly, and items not named are unchecked, so the given paths replace
  // the checked set instead of adding to it.
  for (const auto& item : items_) item->Checked = wanted.count(item->WidePath()) != 0;
  if (!items_.empty()) {
    // A single signal covers rows 0 to Count()-1 of the name column.
    emit model_->dataChanged(model_->index(0, 0), model_->index(Count() - 1, 0), {Qt::CheckStateRole});
  }
}

void TFileList::SetAllChecked(bool checked) {
  for (const auto& item : items_) item->Checked = checked;
  if (!items_.empty()) {
    emit model_->dataChanged(model_->index(0, 0), model_->index(Count() - 1, 0), {Qt::CheckStateRole});
  }
}

std::vector<WideString> TFileList::CheckedPaths() const {
  std::vector<WideString> paths;
  for (const auto& item : items_) {
    if (item->Checked) paths.push_back(item->WidePath());
  }
  return paths;
}

// For example, 2 of 5 checked gives Mixed, 5 of 5 gives Checked, and none gives Unchecked; an
// empty list is Unchecked.
TCheckState TFileList::CheckSummary() const {
  size_t checked = 0;
  for (const auto& item : items_) checked += item->Checked ? 1 : 0;
  if (checked == 0) return TCheckState::Unchecked;
  return checked == items_.size() ? TCheckState::Checked : TCheckState::Mixed;
}
