#pragma once
// The file list of the custom-files picker: the files of one folder with check boxes and the
// columns of the item lists (name, folder, date modified, date backed up, type, size). The
// folder is read on a worker (TEnumObjectThread) like the tree's folders; size and date come
// with the listing, the type name and icon are looked up in the MIME database the first time a
// row shows them.
//
// Binding: the dialog owns a QTreeView in its layout and hands it to TFileList, which puts its
// model on the view (full-row selection, tool tips with the cell's text, sorting by header
// click: ascending first, reversed on a second click).

#include <QAbstractItemModel>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTreeView>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/date_time.h"
#include "platform/text.h"
#include "shelltree/enum_object_thread.h"
#include "shelltree/file_node.h"
#include "shelltree/shell_enumerator.h"

class QEventLoop;
class QTimer;
class TFileList;

// One file of the list.
class TFileItem {
 public:
  TFileItem();
  virtual ~TFileItem() = default;
  TFileItem(const TFileItem&) = delete;
  TFileItem& operator=(const TFileItem&) = delete;

  virtual QString DisplayName() { return displayName_; }
  virtual QString FullPath() { return fullPath_; }
  virtual QString TypeName() { return typeName_; }
  virtual QIcon Icon() { return icon_; }
  // Local time; 0 when unknown.
  virtual TDateTime Modified() { return modified_; }
  virtual int64_t Size() { return size_; }
  WideString WidePath() { return ToWideString(FullPath()); }
  // The folder part of the full path.
  QString FolderPart();

  bool Checked = false;

 protected:
  static WideString ToWideString(const QString& text) { return text.toStdU16String(); }
  QString displayName_;
  QString fullPath_;
  QString typeName_;
  QIcon icon_;
  TDateTime modified_ = 0;
  int64_t size_ = 0;
};

// A file of the local file system; each detail is worked out the first time it is asked for
// (a failed lookup keeps the default and is not tried again).
class TLocalFileItem : public TFileItem {
 public:
  // `plainIcon` stands until the MIME database names a better one.
  TLocalFileItem(TShellEntry entry, const QIcon& plainIcon);
  QString DisplayName() override;
  QString FullPath() override;
  QString TypeName() override;
  QIcon Icon() override;
  TDateTime Modified() override;
  int64_t Size() override { return entry_.Size; }
  const TShellEntry& Entry() const { return entry_; }

 private:
  void FetchType();
  TShellEntry entry_;
  bool nameFetched_ = false;
  bool pathFetched_ = false;
  bool typeFetched_ = false;  // type name and icon come from one lookup
  bool dateFetched_ = false;
};

enum TFileListColumn {
  kColumnName = 0,
  kColumnPath = 1,
  kColumnModified = 2,
  kColumnBackedUp = 3,  // empty for local files; hidden unless the dialog shows it
  kColumnType = 4,
  kColumnSize = 5,
  kFileListColumns = 6,
};

class TFileListModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TFileListModel(TFileList* list);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sort(int column, Qt::SortOrder order) override;

 private:
  friend class TFileList;
  TFileList* list_;
};

class TFileList : public QObject {
  Q_OBJECT
 public:
  TFileList(QTreeView* view, QObject* owner = nullptr, std::shared_ptr<TShellEnumerator> enumerator = {});
  ~TFileList() override;

  QTreeView* View() const { return view_; }
  TFileListModel* Model() const { return model_; }

  // Shows the files of `folder`: the rows go at once, the new ones come when the worker has
  // read the folder (then Filled(true)); a read still under way for another folder is
  // abandoned. Nothing is read while cancelled (Filled(false)).
  void Fill(const WideString& folder);
  // Fill, then runs the window's events until the rows are there or the list is cancelled;
  // true when filled.
  bool FillAndWait(const WideString& folder);
  // Removes every row and item (and abandons a read under way).
  void Clear();
  // The full paths of the files `folder` shows, without adding rows; runs the window's events
  // meanwhile. Empty (and `ok` false) when cancelled or unreadable.
  std::vector<WideString> ListPaths(const WideString& folder, bool* ok = nullptr);

  // Cancel stops a read or ListPaths under way and refuses new ones until Resume.
  void Cancel();
  void Resume();
  bool Cancelled() const { return cancelled_; }
  bool Busy() const { return read_ != nullptr; }

  // The folder shown (or being read).
  const WideString& Folder() const { return folder_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TFileItem* Item(int row) const { return items_[static_cast<size_t>(row)].get(); }
  TFileItem* ItemOf(const QModelIndex& row) const;
  QModelIndex RowOf(const TFileItem* item) const;

  // Sets check boxes without calling the check handlers.
  void SetChecked(TFileItem* item, bool checked);
  // Checks exactly the listed files whose paths are in `paths` (sorted or not).
  void SetCheckedPaths(const std::vector<WideString>& paths);
  void SetAllChecked(bool checked);
  std::vector<WideString> CheckedPaths() const;
  // Checked when every listed file is checked, mixed when some are, unchecked when none (or
  // no file): what the folder's box in the tree shows.
  TCheckState CheckSummary() const;

 signals:
  // The user changed a check box; the item's Checked already holds the new state.
  void ItemChecked(TFileItem* item);
  // A Fill ended: false when it failed or was cancelled.
  void Filled(bool ok);

 private:
  friend class TFileListModel;
  void Poll();
  void Abandon();
  void ApplySort();
  void IndexRows();

  QPointer<QTreeView> view_;
  TFileListModel* model_;
  std::shared_ptr<TShellEnumerator> enumerator_;
  std::vector<std::unique_ptr<TFileItem>> items_;
  std::unordered_map<const TFileItem*, int> rows_;  // where each item stands now
  std::shared_ptr<TEnumObjectThread> read_;
  QTimer* poll_;
  QIcon fileIcon_;
  std::vector<QEventLoop*> waits_;  // the loops of the ListPaths and FillAndWait under way
  bool cancelled_ = false;
  WideString folder_;
};
