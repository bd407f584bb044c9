#pragma once
// Settles which backup set of the account this computer uses. The worker asks the service for
// the sets, takes the one made on this machine by this user when the account has several, and
// otherwise lets the user choose through the installed chooser (the backup-set dialog of the
// desktop program, a terminal prompt in bwcmd). The desktop start-up chain, the set dialog
// itself and bwcmd's login and sets commands all go through it. A call that fails for a reason
// that may pass is tried again as the process's unattended retry policy says
// (server/passing_failures.h) before the user is asked whether to retry.

#include <atomic>
#include <functional>

#include "core/threads.h"
#include "server/passing_failures.h"

class TBWServer;

// What a selection ends with.
inline constexpr int kSetSelectionFailed = 0;      // failed, cancelled or stopped
inline constexpr int kSetSelectionEmpty = 1;       // the chosen set is empty: an initial backup is due
inline constexpr int kSetSelectionHoldsFiles = 2;  // the chosen set already holds files

// Dialog modes: 0 lets the service recognise this machine; 1 (choose) always shows the list.
inline constexpr int kSetDialogAuto = 0;
inline constexpr int kSetDialogChoose = 1;

// Lets the user pick a set from the session's list (window thread). Returns a selection result.
// The chooser makes the chosen set current itself; for a new set or a set another machine
// made it runs RunBackupSetSelection so the service records the choice.
class TBackupSetChooser {
 public:
  virtual ~TBackupSetChooser() = default;
  virtual int ChooseSet(TBWServer& session, int mode) = 0;
};
// Installed by the front end (not owned); null removes it.
void SetBackupSetChooser(TBackupSetChooser* chooser);

// Runs the chooser on the window thread; 0 at once in a silent run (nobody is there to answer)
// or when no chooser is installed.
int ChooseBackupSetDialog(TBWServer& session, int mode);

class TGetBackupSetThread : public TBWThread {
 public:
  TGetBackupSetThread(TBWServer& session, int dialogMode, bool useExisting, bool createNew,
                      bool lowPriority, TOnDone onDone);

  int DialogMode() const { return dialog_mode_; }
  // The selection result, valid after IsFinished.
  int Result() const { return result_; }

 protected:
  void Run() override;

 private:
  // One round with the service; true when the loop is over.
  bool Round();
  int ResultForCurrentSet() const;

  TBWServer& session_;
  const int dialog_mode_;
  const bool use_existing_;
  const bool create_new_;
  std::atomic<int> result_{kSetSelectionFailed};
  TPassingFailureRetry retry_;
};

// Runs a worker without a completion callback and waits for it, pumping the window thread's
// queue; `useExisting` continues the current set on this machine, `createNew` starts a new one.
// The wait also ends (with 0) when `stop` says so, e.g. while the program shuts down.
int RunBackupSetSelection(TBWServer& session, bool useExisting, bool createNew,
                          const std::function<bool()>& stop = nullptr);
