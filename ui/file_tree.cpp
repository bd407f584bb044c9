/*
 * Implements the folder tree. TFileTreeModel shows TFileNode objects in the QTreeView, and each
 * index keeps its node's pointer. TFileTree starts one TEnumObjectThread per folder being read and
 * checks them on a timer. When a read ends, FinishRead inserts the filtered child folders, marks
 * the node as read and lets any pending SelectPath walk go on. Cancel ends every read and blocks
 * later Expand calls. The destructor deletes the model before root_, because the model's indexes
 * point into the nodes.
 */
#include "ui/file_tree.h"

#include <QEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QIcon>
#include <QTimer>
#include <QTreeView>

#include "ui/qt_text.h"
#include "ui/qt_widgets.h"

namespace {

// How often a read under way is looked at: short enough that a folder appears at once.
constexpr int kPollMilliseconds = 20;

// True when `path` is `folder` itself or lies below it. Checking the next character keeps
// "/home/annie" out of "/home/ann". The root "/" needs its own case: otherwise "/usr" would need
// path[1] to be '/' to count as inside it.
bool IsInside(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

// --- model ----------------------------------------------------------------------------------

TFileTreeModel::TFileTreeModel(TFileTree* tree) : QAbstractItemModel(tree), tree_(tree) {
  const QFileIconProvider provider;
  folderIcon_ = provider.icon(QAbstractFileIconProvider::Folder);
  // The home root takes the theme's user-home icon when the theme has one, and the plain folder
  // icon otherwise.
  homeIcon_ = QIcon::fromTheme(QStringLiteral("user-home"), folderIcon_);
  computerIcon_ = provider.icon(QAbstractFileIconProvider::Computer);
  driveIcon_ = provider.icon(QAbstractFileIconProvider::Drive);
  networkIcon_ = provider.icon(QAbstractFileIconProvider::Network);
}

// Roots get an icon by kind, and a volume shows the network icon when its entry is marked network.
// Every other node shows the drive icon only when it is a drive root.
QIcon TFileTreeModel::IconOf(const TFileNode& node) const {
  switch (node.RootKind()) {
    case TShellRootKind::Home: return homeIcon_;
    case TShellRootKind::FileSystem: return computerIcon_;
    case TShellRootKind::Volume: return node.Entry().Network ? networkIcon_ : driveIcon_;
    default: return node.IsDriveRoot() ? driveIcon_ : folderIcon_;
  }
}

// Each index carries its child TFileNode as the internal pointer, so NodeOf maps it back without a
// search. An invalid parent stands for the hidden root. A column other than 0, or a row outside
// the children read so far, gives an invalid index.
QModelIndex TFileTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const TFileNode* node = parent.isValid() ? tree_->NodeOf(parent) : tree_->Root();
  if (node == nullptr || column != 0 || row < 0 || static_cast<size_t>(row) >= node->Count()) return {};
  return createIndex(row, 0, node->Child(static_cast<size_t>(row)));
}

// The view knows the hidden root only as the invalid index. So a top-level row, whose parent is
// the root, returns an empty index instead of an index for the root.
QModelIndex TFileTreeModel::parent(const QModelIndex& child) const {
  const TFileNode* node = tree_->NodeOf(child);
  if (node == nullptr || node->Parent() == nullptr || node->Parent()->IsRoot()) return {};
  return createIndex(node->Parent()->Row(), 0, node->Parent());
}

// Only column 0 has children. The count is what has been read so far, and it grows when FinishRead
// inserts rows.
int TFileTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const TFileNode* node = parent.isValid() ? tree_->NodeOf(parent) : tree_->Root();
  return node == nullptr ? 0 : static_cast<int>(node->Count());
}

int TFileTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TFileTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Hidden, but what a screen reader names the column by.
  if (section != 0 || orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return Translated("FileListName", u"Name");
}

// A folder not read yet reports children when MayHaveChildren says so, so the view draws an expand
// arrow before any read.
bool TFileTreeModel::hasChildren(const QModelIndex& parent) const {
  const TFileNode* node = parent.isValid() ? tree_->NodeOf(parent) : tree_->Root();
  return node != nullptr && (node->Count() > 0 || node->MayHaveChildren());
}

// False once the tree is cancelled, or while the node is read or being read, so the view's
// repeated fetchMore calls start at most one read per folder.
bool TFileTreeModel::canFetchMore(const QModelIndex& parent) const {
  const TFileNode* node = parent.isValid() ? tree_->NodeOf(parent) : tree_->Root();
  return node != nullptr && !tree_->Cancelled() && !node->Enumerated && !node->Expanding &&
         node->MayHaveChildren();
}

// This only starts the read; the rows come later through FinishRead's beginInsertRows.
void TFileTreeModel::fetchMore(const QModelIndex& parent) {
  tree_->Expand(parent.isValid() ? tree_->NodeOf(parent) : tree_->Root());
}

QVariant TFileTreeModel::data(const QModelIndex& index, int role) const {
  const TFileNode* node = tree_->NodeOf(index);
  if (node == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
      return Utf8ToQString(node->DisplayName());
    case Qt::ToolTipRole:
      return Utf8ToQString(node->Path());
    case Qt::DecorationRole:
      return IconOf(*node);
    case Qt::CheckStateRole:
      return QtCheckState(node->CheckState);
    default:
      return {};
  }
}

// Only check-box changes are taken. The node gets the new state before dataChanged and NodeChecked
// are sent, so handlers already see it.
bool TFileTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TFileNode* node = tree_->NodeOf(index);
  if (node == nullptr || role != Qt::CheckStateRole) return false;
  // A click moves a mixed box to checked, like any two-state box.
  node->CheckState = value.toInt() == Qt::Unchecked ? TCheckState::Unchecked : TCheckState::Checked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  emit tree_->NodeChecked(node);
  return true;
}

Qt::ItemFlags TFileTreeModel::flags(const QModelIndex& index) const {
  if (tree_->NodeOf(index) == nullptr) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// --- tree -----------------------------------------------------------------------------------

TFileTree::TFileTree(QTreeView* view, TFilter filter, QObject* owner,
                     std::shared_ptr<TShellEnumerator> enumerator)
    : QObject(owner),
      view_(view),
      filter_(std::move(filter)),
      enumerator_(enumerator ? std::move(enumerator) : MakeLocalShellEnumerator()),
      root_(std::make_unique<TFileNode>()),
      poll_(new QTimer(this)) {
  model_ = new TFileTreeModel(this);
  poll_->setInterval(kPollMilliseconds);
  connect(poll_, &QTimer::timeout, this, &TFileTree::Poll);
  view_->setModel(model_);
  // Lets eventFilter catch the view's Show event, to redo a scroll made while the view was hidden.
  view_->installEventFilter(this);
  view_->setHeaderHidden(true);
  view_->setAccessibleName(Translated("FolderTreeName", u"Folders"));
  // Deep folders scroll sideways, as in a file manager, instead of cutting names short.
  view_->header()->setStretchLastSection(false);
  view_->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  view_->setUniformRowHeights(true);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  // selectionModel() is the one setModel created, so this connect has to come after setModel.
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) { emit CurrentNodeChanged(NodeOf(current)); });
  // The view asks for the rows itself when it lays out an expanded row (fetchMore); a row
  // expanded before the view is first shown only reports the expansion.
  connect(view_, &QTreeView::expanded, this, [this](const QModelIndex& row) { Expand(NodeOf(row)); });
  // Starts reading the roots at once, so the top-level rows come without waiting for the view to
  // ask.
  Expand(root_.get());
}

// Cancel comes first so no read finishes into nodes that are being destroyed. The view is detached
// only while it still shows this model; view_ is a QPointer, so a view already deleted is skipped.
TFileTree::~TFileTree() {
  Cancel();
  if (view_ != nullptr && view_->model() == model_) view_->setModel(nullptr);
  delete model_;  // before the nodes it points into
  model_ = nullptr;
}

// An index from another model carries a pointer of another kind, so only indexes of this model are
// turned into nodes.
TFileNode* TFileTree::NodeOf(const QModelIndex& row) const {
  if (!row.isValid() || row.model() != model_) return nullptr;
  return static_cast<TFileNode*>(row.internalPointer());
}

// Builds the index straight from the node's row under its parent. The root maps to the invalid
// index, as in index() and parent().
QModelIndex TFileTree::RowOf(const TFileNode* node) const {
  if (node == nullptr || node->IsRoot()) return {};
  return model_->createIndex(node->Row(), 0, const_cast<TFileNode*>(node));
}

TFileNode* TFileTree::CurrentNode() const {
  return view_ == nullptr ? nullptr : NodeOf(view_->currentIndex());
}

// Walks down from the hidden root, each time into the child with the longest path that contains
// `path`, until a child matches exactly. Only nodes read so far are searched. Example: with roots
// "/home/ann" and "/", the path "/home/ann/x" goes into "/home/ann" (9 characters) rather than "/"
// (1).
TFileNode* TFileTree::FindNode(const std::string& path) const {
  const TFileNode* node = root_.get();
  for (;;) {
    const TFileNode* next = nullptr;
    for (size_t i = 0; i < node->Count(); ++i) {
      const TFileNode* child = node->Child(i);
      if (child->Path() == path) return const_cast<TFileNode*>(child);
      // Roots overlap (home holds the user's folders, "/" holds all): take the deepest.
      if (IsInside(path, child->Path()) &&
          (next == nullptr || child->Path().size() > next->Path().size())) {
        next = child;
      }
    }
    if (next == nullptr) return nullptr;
    node = next;
  }
}

// Each read is told to Terminate and then dropped, and its node's Expanding is cleared so the node
// stays unread. Nothing in this class clears cancelled_ again.
void TFileTree::Cancel() {
  cancelled_ = true;
  selectTarget_.clear();
  for (auto& [node, read] : reads_) {
    read->Terminate();
    node->Expanding = false;
  }
  reads_.clear();
  poll_->stop();
  UpdateBusyCursor();
}

// The guards make repeated calls harmless. fetchMore, the expanded signal and ContinueSelect may
// all ask for the same folder, and only the first call while it is unread starts a worker. The
// timer runs while reads_ holds any read.
void TFileTree::Expand(TFileNode* node) {
  if (node == nullptr || cancelled_ || node->Enumerated || node->Expanding || !node->MayHaveChildren()) {
    return;
  }
  node->Expanding = true;
  reads_[node] = TEnumObjectThread::Start(enumerator_, node->Path(), kEnumFolders);
  poll_->start();
  UpdateBusyCursor();
}

// Finished reads leave reads_ before any is handled. FinishRead emits signals whose handlers may
// call Expand or Cancel, and these change reads_ while it would otherwise still be iterated.
void TFileTree::Poll() {
  std::vector<std::pair<TFileNode*, std::shared_ptr<TEnumObjectThread>>> done;
  for (auto it = reads_.begin(); it != reads_.end();) {
    if (it->second->Finished()) {
      done.emplace_back(it->first, it->second);
      it = reads_.erase(it);
    } else {
      ++it;
    }
  }
  if (reads_.empty()) poll_->stop();
  UpdateBusyCursor();
  for (const auto& [node, read] : done) {
    if (cancelled_) break;  // a handler of an earlier read closed the dialog
    FinishRead(node, read);
  }
}

void TFileTree::FinishRead(TFileNode* node, const std::shared_ptr<TEnumObjectThread>& read) {
  node->Expanding = false;
  if (read->Result() != TEnumObjectThread::kSucceeded) {
    // Left unread, so the next expansion tries again.
    if (view_ != nullptr && !node->IsRoot()) view_->collapse(RowOf(node));
    // A path being opened stops at the folder that could not be read.
    if (!node->IsRoot() && IsInside(selectTarget_, node->Path())) SelectNode(node);
    emit ReadFinished(node, false);
    return;
  }
  // Only folders are kept. The filter sees each child node already built, and a folder it rejects
  // is never added, so nothing below it is shown.
  std::vector<std::unique_ptr<TFileNode>> children;
  for (TShellEntry& entry : read->TakeEntries()) {
    if (!entry.Folder) continue;
    auto child = std::make_unique<TFileNode>(node, std::move(entry));
    if (filter_ && !filter_(*child)) continue;
    children.push_back(std::move(child));
  }
  const QModelIndex parent = RowOf(node);
  if (!children.empty()) {
    // The node had no children before, so the range is 0..n-1; for example, 3 folders give
    // beginInsertRows(parent, 0, 2). Sorting happens inside the insert, so the view never sees the
    // unsorted order.
    model_->beginInsertRows(parent, 0, static_cast<int>(children.size()) - 1);
    node->SetChildren(std::move(children));
    // The roots come in the order a side bar shows them; folders by name.
    if (!node->IsRoot()) node->SortChildren();
    model_->endInsertRows();
  } else {
    node->SetNoSubfolders();
  }
  // Once Enumerated is set, canFetchMore and Expand refuse this node.
  node->Enumerated = true;
  if (!node->IsRoot()) emit model_->dataChanged(parent, parent);
  emit ReadFinished(node, true);
  // A SelectPath walk that waits on this read goes on from here.
  ContinueSelect();
}

// Trailing slashes are removed so the target compares equal to node paths, but a lone "/" stays;
// "/home/ann//" becomes "/home/ann". A new target replaces any walk still under way.
void TFileTree::SelectPath(const WideString& path) {
  std::string target = platform::WideToUtf8(path);
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  selectTarget_ = target;
  ContinueSelect();
}

// Walks from the hidden root toward selectTarget_ and starts reads as it needs them. While a read
// is pending it returns, and FinishRead calls it again. It stops and selects when a child matches
// exactly, or when no child contains the target, which leaves the deepest existing folder current.
void TFileTree::ContinueSelect() {
  if (selectTarget_.empty() || view_ == nullptr || cancelled_) return;
  TFileNode* node = root_.get();
  for (;;) {
    if (!node->Enumerated) {
      // Expanding the row lets the new children show as they come in; Expand starts the read if
      // the view has not already.
      if (!node->IsRoot()) view_->expand(RowOf(node));
      Expand(node);
      if (node->Expanding) return;  // goes on when the read ends
    }
    TFileNode* next = nullptr;
    for (size_t i = 0; i < node->Count(); ++i) {
      TFileNode* child = node->Child(i);
      if (IsInside(selectTarget_, child->Path()) &&
          (next == nullptr || child->Path().size() > next->Path().size())) {
        next = child;
      }
    }
    if (next == nullptr || next->Path() == selectTarget_) {
      SelectNode(next != nullptr ? next : node);
      return;
    }
    view_->expand(RowOf(next));
    node = next;
  }
}

// The target is cleared first, so no later read takes up this walk again.
void TFileTree::SelectNode(TFileNode* node) {
  selectTarget_.clear();
  if (view_ == nullptr || node == nullptr || node->IsRoot()) return;
  view_->setCurrentIndex(RowOf(node));
  ScrollToCurrent();
}

void TFileTree::ScrollToCurrent() {
  const QModelIndex row = view_->currentIndex();
  if (!row.isValid()) return;
  QModelIndex top = row;
  while (top.parent().isValid()) top = top.parent();
  // The top-level ancestor is scrolled to the top first, then the row with the default hint, so
  // the ancestor stays in sight when the row fits below it.
  view_->scrollTo(top, QAbstractItemView::PositionAtTop);
  view_->scrollTo(row);
  // A hidden view has no height yet, so this flag asks eventFilter to repeat the scroll on Show.
  scroll_when_shown_ = !view_->isVisible();
}

bool TFileTree::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_ && scroll_when_shown_ && event->type() == QEvent::Show) {
    // After the layout has given the view its height.
    QTimer::singleShot(0, this, [this] {
      if (view_ != nullptr && scroll_when_shown_) ScrollToCurrent();
    });
  }
  return QObject::eventFilter(watched, event);
}

// An unchanged state sends nothing, and unlike setData this never sends NodeChecked.
void TFileTree::SetCheckState(TFileNode* node, TCheckState state) {
  if (node == nullptr || node->IsRoot() || node->CheckState == state) return;
  node->CheckState = state;
  const QModelIndex row = RowOf(node);
  emit model_->dataChanged(row, row, {Qt::CheckStateRole});
}

// Depth-first with a stack. Children are pushed last to first so they pop in row order, and the
// paths come out in the order the tree shows them. Children of a checked folder are still visited.
std::vector<WideString> TFileTree::CheckedPaths() const {
  std::vector<WideString> paths;
  std::vector<const TFileNode*> stack{root_.get()};
  while (!stack.empty()) {
    const TFileNode* node = stack.back();
    stack.pop_back();
    if (!node->IsRoot() && node->CheckState == TCheckState::Checked) paths.push_back(node->WidePath());
    for (size_t i = node->Count(); i > 0; --i) stack.push_back(node->Child(i - 1));
  }
  return paths;
}

// Shows the busy cursor on the viewport while any read is pending; it is called after each change
// to reads_.
void TFileTree::UpdateBusyCursor() {
  if (view_ == nullptr) return;
  if (reads_.empty()) {
    view_->viewport()->unsetCursor();
  } else {
    view_->viewport()->setCursor(Qt::BusyCursor);
  }
}
