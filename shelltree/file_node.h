#pragma once
// One folder of the browser's tree (or the invisible root that holds the roots), with the
// children read so far and the state of its check box. The tree owns the root; each node owns
// its children. Nodes live on the window thread only.

#include <memory>
#include <string>
#include <vector>

#include "core/check_state.h"
#include "platform/text.h"
#include "shelltree/shell_entry.h"

class TFileNode {
 public:
  // The invisible root above the roots.
  TFileNode();
  TFileNode(TFileNode* parent, TShellEntry entry);
  TFileNode(const TFileNode&) = delete;
  TFileNode& operator=(const TFileNode&) = delete;

  TFileNode* Parent() const { return parent_; }
  bool IsRoot() const { return parent_ == nullptr; }
  const TShellEntry& Entry() const { return entry_; }
  // The folder's path (UTF-8); kShellRootFolder for the root.
  const std::string& Path() const { return entry_.Path; }
  WideString WidePath() const { return platform::Utf8ToWide(entry_.Path); }
  const std::string& DisplayName() const { return entry_.Name; }
  bool IsLink() const { return entry_.Link; }
  TShellRootKind RootKind() const { return entry_.Root; }
  // "/" or a volume's top folder, however it is reached: a drive, not a folder to pick as a
  // whole.
  bool IsDriveRoot() const {
    return entry_.Root == TShellRootKind::FileSystem || entry_.Root == TShellRootKind::Volume ||
           entry_.VolumeTop;
  }
  // Whether the row shows an expander: a real folder (not a link) not known to be empty.
  bool MayHaveChildren() const;

  size_t Count() const { return children_.size(); }
  TFileNode* Child(size_t index) const { return children_[index].get(); }
  // The position among the parent's children (0 for the root).
  int Row() const { return row_; }
  // The child with this path, or null.
  TFileNode* FindChild(const std::string& path) const;

  // Takes the children of one listing: keeps their order as given.
  void SetChildren(std::vector<std::unique_ptr<TFileNode>> children);
  // Sorts the children by CompareShellNames of their names (the roots keep their own order).
  void SortChildren();
  // Called when a listing found no folder in it: the expander goes.
  void SetNoSubfolders() { entry_.HasSubfolders = false; }

  // The children have been read.
  bool Enumerated = false;
  // A read is under way.
  bool Expanding = false;
  TCheckState CheckState = TCheckState::Unchecked;

 private:
  TFileNode* parent_ = nullptr;
  TShellEntry entry_;
  std::vector<std::unique_ptr<TFileNode>> children_;
  int row_ = 0;
};
