#pragma once
// The folder tree of the file and folder pickers: roots (home, the user's folders, the file
// system, the mounted volumes) with their folders below, each read the first time its row is
// expanded, on a worker (TEnumObjectThread) so a slow or hung share never freezes the window.
// Rows carry check boxes; the owning dialog decides what a check means.
//
// Binding: the dialog owns a QTreeView placed in its layout and hands it to TFileTree, which
// puts its model on the view and reacts to expansion, the current row and check clicks. The
// tree is a QObject child of `owner` (normally the dialog) and goes with it.
//
// Reads run while the window's event loop runs on; the dialog calls Cancel() before it closes
// so nothing is read or added afterwards (a read stuck in the kernel is abandoned, its thread
// ends by itself when the call returns).

#include <QAbstractItemModel>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QTreeView>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "shelltree/enum_object_thread.h"
#include "shelltree/file_node.h"
#include "shelltree/shell_enumerator.h"

class QTimer;
class TFileTree;

// The model behind the tree view: one row per TFileNode, one column, check boxes.
class TFileTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TFileTreeModel(TFileTree* tree);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  friend class TFileTree;
  QIcon IconOf(const TFileNode& node) const;
  TFileTree* tree_;
  QIcon folderIcon_, homeIcon_, computerIcon_, driveIcon_, networkIcon_;
};

class TFileTree : public QObject {
  Q_OBJECT
 public:
  // Asked for every new folder before it is shown: false leaves it out (and all below it).
  using TFilter = std::function<bool(const TFileNode& node)>;

  // Binds to `view`, sets the model and starts reading the roots. `enumerator` is the file
  // system unless a test hands in its own.
  TFileTree(QTreeView* view, TFilter filter = {}, QObject* owner = nullptr,
            std::shared_ptr<TShellEnumerator> enumerator = {});
  ~TFileTree() override;

  QTreeView* View() const { return view_; }
  TFileTreeModel* Model() const { return model_; }
  // The invisible node above the roots.
  TFileNode* Root() const { return root_.get(); }
  TFileNode* NodeOf(const QModelIndex& row) const;
  QModelIndex RowOf(const TFileNode* node) const;
  // The folder of the view's current row, or null.
  TFileNode* CurrentNode() const;
  // The shown node with this path (UTF-8), or null when it has not been read (yet).
  TFileNode* FindNode(const std::string& path) const;

  // Stops every read under way at once and refuses new ones (the dialog is closing).
  void Cancel();
  bool Cancelled() const { return cancelled_; }
  // A read is under way.
  bool Busy() const { return !reads_.empty(); }

  // Reads the children of `node` when they have not been read (what expanding its row does).
  void Expand(TFileNode* node);
  // Expands the folders down to `path` as they are read and makes the deepest one that exists
  // the current row (a path below a link or outside every root stops where it can).
  void SelectPath(const WideString& path);

  // Sets a row's check box without calling the check handlers (the dialog shows its own
  // summary, e.g. mixed when some of a folder's files are chosen).
  void SetCheckState(TFileNode* node, TCheckState state);
  // The paths of the checked folders among those read so far.
  std::vector<WideString> CheckedPaths() const;

 signals:
  // The user changed a check box; the node's CheckState already holds the new state.
  void NodeChecked(TFileNode* node);
  // The view's current row changed (null when there is none).
  void CurrentNodeChanged(TFileNode* node);
  // A read ended: `ok` false when it failed or was cancelled (the node can be read again).
  void ReadFinished(TFileNode* node, bool ok);

 private:
  friend class TFileTreeModel;
  void Poll();
  void FinishRead(TFileNode* node, const std::shared_ptr<TEnumObjectThread>& read);
  void ContinueSelect();
  void SelectNode(TFileNode* node);
  // Brings the current row into sight with the root it lies under (Home, a drive) at the top
  // where both fit. A view not shown yet has no height to go by: it is done again once it has.
  void ScrollToCurrent();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void UpdateBusyCursor();

  QPointer<QTreeView> view_;
  TFileTreeModel* model_;
  TFilter filter_;
  std::shared_ptr<TShellEnumerator> enumerator_;
  std::unique_ptr<TFileNode> root_;
  std::map<TFileNode*, std::shared_ptr<TEnumObjectThread>> reads_;
  QTimer* poll_;
  bool cancelled_ = false;
  std::string selectTarget_;
  bool scroll_when_shown_ = false;
};
