/*
 * Builds two sample screens with the folder tree and the file list side by side. The tree walks to
 * a sample folder and the list is filled from it. In the second screen two files are then checked
 * and the folder's row takes the list's summary. Each step waits on real reads by running events,
 * so each depends on the one before.
 */
#include "ui/file_tree_screens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QSplitter>
#include <QTreeView>

#include "platform/known_folders.h"
#include "ui/file_list.h"
#include "ui/file_tree.h"
#include "ui/screens.h"

namespace {

// Runs the events until `done` holds or a few seconds pass (the reads are real).
template <typename Condition>
void PumpUntil(Condition done) {
  // The 5000 ms cap keeps an absent folder from holding the screen up; the screen is built from
  // whatever arrived.
  QElapsedTimer clock;
  clock.start();
  while (!done() && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
}

std::unique_ptr<QWidget> TreeAndList(bool withChecks) {
  auto window = std::make_unique<QWidget>();
  window->setObjectName("TFileTreeSample");
  window->resize(798, 426);
  auto* layout = new QHBoxLayout(window.get());
  auto* splitter = new QSplitter(window.get());
  layout->addWidget(splitter);
  auto* treeView = new QTreeView(splitter);
  auto* listView = new QTreeView(splitter);
  splitter->setSizes({260, 538});
  auto* tree = new TFileTree(treeView, {}, window.get());
  auto* list = new TFileList(listView, window.get());

  const std::string folder = platform::HomeFolder() + "/Volunteering/Garden club";
  tree->SelectPath(platform::Utf8ToWide(folder));
  PumpUntil([&] { return tree->CurrentNode() != nullptr; });
  if (TFileNode* node = tree->CurrentNode()) {
    treeView->expand(tree->RowOf(node));
    // The expand may start a read; waiting for it lets the tree show the folder's subfolders.
    PumpUntil([&] { return node->Enumerated || !node->MayHaveChildren(); });
    list->FillAndWait(node->WidePath());
    if (withChecks && list->Count() > 1) {
      list->SetChecked(list->Item(0), true);
      list->SetChecked(list->Item(1), true);
      // With more than two files the summary is mixed; with exactly two it is checked.
      tree->SetCheckState(node, list->CheckSummary());
    }
  }
  return window;
}

}  // namespace

void AddFileTreeScreens(TScreenList& screens) {
  screens.Add("TFileTree-folder-and-files", [] { return TreeAndList(false); });
  screens.Add("TFileTree-some-files-checked", [] { return TreeAndList(true); });
}
