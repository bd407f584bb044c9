/*
 * Keeps a node's children and their row numbers in step: SetChildren and SortChildren both
 * renumber row_ after the order changes, so Row() always equals the child's index in its parent's
 * vector. MayHaveChildren decides the expander from the entry until the folder has been listed.
 */
#include "shelltree/file_node.h"

#include <algorithm>

#include "shelltree/shell_rules.h"

// The invisible root counts as a folder, so nodes built as roots behave like folders.
TFileNode::TFileNode() { entry_.Folder = true; }

TFileNode::TFileNode(TFileNode* parent, TShellEntry entry) : parent_(parent), entry_(std::move(entry)) {}

bool TFileNode::MayHaveChildren() const {
  if (IsRoot()) return true;
  if (!entry_.Folder || entry_.Link) return false;
  // Before a listing, HasSubfolders is the worker's guess; after it, an empty child list removes
  // the expander.
  return Enumerated ? !children_.empty() : entry_.HasSubfolders;
}

TFileNode* TFileNode::FindChild(const std::string& path) const {
  for (const auto& child : children_) {
    if (child->Path() == path) return child.get();
  }
  return nullptr;
}

void TFileNode::SetChildren(std::vector<std::unique_ptr<TFileNode>> children) {
  children_ = std::move(children);
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->row_ = static_cast<int>(i);
}

void TFileNode::SortChildren() {
  std::stable_sort(children_.begin(), children_.end(), [](const auto& a, const auto& b) {
    return CompareShellNames(a->DisplayName(), b->DisplayName()) < 0;
  });
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->row_ = static_cast<int>(i);
}
