#pragma once
// The pages the main window shows in its client area: 1 the backup page, 2 a backup in
// progress, 3 the restore page, 4 a restore in progress. The tabs window owns the controls of
// the pages (placed on the main window's client and bottom panels, each marked with its page
// number), the buttons' handlers, the two library trees, the page bookkeeping and the moving
// band of the two progress pages. The labels with totals, dates and progress are written by
// the main window.

#include <QImage>
#include <QObject>
#include <QTimer>

#include <map>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TFormMain;
class TLibraries;
class TLibrary;
class TRestoreTreeModel;

// The property that holds a control's page number.
inline constexpr const char* kPageProperty = "bwPage";

class TFormTabs : public QObject {
 public:
  // Creates the controls on the main window's panels and shows page 1.
  explicit TFormTabs(TFormMain& main);
  ~TFormTabs() override;

  // Shows a page: counts a visit while the main window is visible, runs the band on pages 2
  // and 4 (from its first frame), and reloads the restore selection for page 3.
  void ShowPage(int page);
  int CurrentPage() const { return current_page_; }

  // The band: frames 0 to 97 once, then 49 to 97 over and over.
  static int FrameIndex(int counter);
  int FrameCounter() const { return frame_counter_; }
  bool AnimationRunning() const { return anim_timer_.isActive(); }
  void SetAnimationRunning(bool running);
  // One tick of the 30 ms timer (public so tests can drive it).
  void AnimationTick();

  // The library trees, rebuilt from their sets.
  void BindLibraryTree(TLibraries& libraries);
  void BindRestoreTree(TLibraries& libraries);
  // While the wait panel covers the pages the trees have no width.
  void CollapseTrees(bool collapsed);

  // The restore confirmation of "Restore Files".
  void ConfirmRestore();

  // Controls the main window writes.
  QLabel* LabelLastBackup = nullptr;
  QLabel* LabelNextBackup = nullptr;
  QLabel* LabelBackupUsed = nullptr;
  QLabel* LabelBackupNFiles = nullptr;
  QLabel* LabelVersion = nullptr;
  QLabel* LabelBackupFiles = nullptr;
  QLabel* LabelBackupProgressInfo = nullptr;
  QLabel* LabelBackupToDo = nullptr;
  QLabel* LabelBackupDone = nullptr;
  QLabel* LabelBackupFile = nullptr;
  QLabel* LabelRestoreFiles = nullptr;
  QLabel* LabelRestoreSize = nullptr;
  QLabel* LabelRestoreProgressInfo = nullptr;
  QLabel* LabelRestoreToDo = nullptr;
  QLabel* LabelRestoreDone = nullptr;
  QLabel* LabelRestoreFile = nullptr;
  QProgressBar* ProgressBarBackup = nullptr;
  QProgressBar* ProgressBarRestore = nullptr;
  QPushButton* ButtonBackup = nullptr;
  QPushButton* ButtonBackupSettings = nullptr;
  QPushButton* ButtonChangeBackup = nullptr;
  QPushButton* ButtonBackupPause = nullptr;
  QPushButton* ButtonBackupCancel = nullptr;
  QPushButton* ButtonRestoreSelect = nullptr;
  QPushButton* ButtonRestoreOptions = nullptr;
  QPushButton* ButtonRestoreFiles = nullptr;
  QPushButton* ButtonRestorePause = nullptr;
  QPushButton* ButtonRestoreCancel = nullptr;
  QTreeWidget* LibraryTree = nullptr;
  QTreeWidget* LibraryRestore = nullptr;
  QWidget* PaintBoxBackup = nullptr;
  QWidget* PaintBoxRestore = nullptr;

 private:
  class TPaintBox;
  void Build();
  void Count(const char* page, const char* action, bool once);
  void PaintBand(QWidget& box, bool backup);
  const QImage* Strip();
  void FillTree(QTreeWidget& tree, TLibraries& libraries, bool server);
  // The restore tree's folder and file rows below a library or folder row, made when it opens.
  void FillRestoreRows(QTreeWidgetItem* item);
  TRestoreTreeModel* RestoreModel(TLibrary* library);
  // Names a row across refills: its library and, below it, its stored path.
  QString ItemKey(const QTreeWidgetItem* item) const;
  void TreeItemChanged(QTreeWidget& tree, QTreeWidgetItem* item, bool server);

  TFormMain& main_;
  int current_page_ = 0;
  int frame_counter_ = 0;
  QTimer anim_timer_;
  QImage strip_;
  QImage restore_strip_;  // the strip mirrored
  bool strip_tried_ = false;
  QImage background_;  // the computer and the service under the band
  bool filling_ = false;  // check changes made by code are not the user's
  bool restore_tree_clicked_ = false;
  TLibraries* library_set_ = nullptr;
  TLibraries* restore_set_ = nullptr;
  // The restore tree's models of the libraries opened since the last refill.
  std::map<TLibrary*, std::unique_ptr<TRestoreTreeModel>> restore_models_;
};
