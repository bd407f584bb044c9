/*
 * The program's main window: it builds the backup and restore sides over a TFormTabs, answers the
 * named events on a timer, drives start-up through a TStartupChain, and runs backup and restore
 * jobs on worker threads. The constructor loads the local selection, opens and resets the watched
 * events, then builds the window and only then starts the 200 ms timer, so PollEvents never sees a
 * half-built window. Each completion step from a worker is wrapped by Guarded, which checks the
 * shared alive_ flag, so steps arriving after the window went do nothing. Finished or abandoned
 * job threads move into retired_ and are freed once ended. A job's outcome is stored in outcome_
 * and settled from the event loop once the window can show its question.
 */
#include "ui/form_mainwin.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>


#include <chrono>
#include <utility>

#include "backup/backup_thread.h"
#include "core/brand.h"
#include "core/dispatcher.h"
#include "core/format.h"
#include "core/ipc_names.h"
#include "core/strings.h"
#include "core/locale_format.h"
#include "core/log.h"
#include "core/message_box.h"
#include "core/named_objects.h"
#include "core/programs.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "core/translate.h"
#include "core/user_track.h"
#include "mainwin/job_end.h"
#include "mainwin/list_file.h"
#include "mainwin/main_texts.h"
#include "mainwin/plugin_libraries.h"
#include "mainwin/usage_codes.h"
#include "platform/tray_channel.h"
#include "pluginhost/plugin_system.h"
#include "restore/restore_thread.h"
#include "selection/contents_thread.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "selection/scanner.h"
#include "selection/server_libraries.h"
#include "server/bw_server.h"
#include "server/login_threads.h"
#include "ui/accessible.h"
#include "ui/form_tabs.h"
#include "ui/pictures.h"
#include "ui/qt_text.h"
#include "ui/qt_widgets.h"
#include "ui/translate_form.h"
#include "ui/web_links.h"

namespace {

// Period of PollEvents: the named events, retired threads, a pending outcome and the unseen-run
// check are looked at every 200 ms.
constexpr int kEventTimerMs = 200;
// Design size of the window in unscaled units; Build passes both through Scaled.
constexpr int kClientWidth = 745;
constexpr int kClientHeight = 550;
// Step of the wait in ProcessListFile while the initial scan is still running.
constexpr auto kPollStep = std::chrono::milliseconds(50);
const QColor kLogoColour(0x1a, 0x3a, 0x5c);  // the product name and the headings of the window

// One TGlobalEvent is created per name, in this order, when the window is built; TNamedEventSource
// looks names up in that vector.
const char* const kWatchedEvents[] = {kEventShowMain,   kEventStopMain,       kEventRefreshMain,
                                      kEventBackupCancel, kEventBackup,       kEventBackupAdd,
                                      kEventBackupRemove, kEventScheduledBackup};

// Negative counts or sizes are shown as zero, so a size of -1 is formatted as FormatSize(0).
WideString CountText(int64_t files, int64_t size) {
  return FormatFileCount(files < 0 ? 0 : files) + u" (" + FormatSize(size < 0 ? 0 : size) + u")";
}

// Used for "to do" figures that are a total minus a done count and can go below zero; such values
// are clamped to zero as in CountText.
WideString RemainingText(int64_t files, int64_t bytes) {
  return FormatFileCount(files < 0 ? 0 : files) + u" - " + FormatSize(bytes < 0 ? 0 : bytes);
}

// The named events this window answers, opened and reset when it is created.
class TNamedEventSource : public TMainEventSource {
 public:
  // Holds a reference to the window's event vector, so it lives only for one tick of PollEvents.
  explicit TNamedEventSource(std::vector<std::unique_ptr<TEvent>>& events) : events_(events) {}
  // The first event whose name is `name` or kGlobalPrefix plus `name` decides. If that event is
  // not signalled, the result is false without looking further. If it is signalled, it is reset so
  // that each signal is taken only once. Wait(0) only checks the state and does not block.
  bool TakeEvent(const char* name) override {
    for (auto& event : events_) {
      const std::string& full = event->Name();
      if (full != name && full != std::string(kGlobalPrefix) + name) continue;
      if (!event->Wait(0)) return false;
      event->Reset();
      return true;
    }
    return false;
  }

 private:
  std::vector<std::unique_ptr<TEvent>>& events_;
};

// The logo at the top left: our picture and the product name. Presses go through to the
// window, which moves itself from there.
class TLogo : public QWidget {
 public:
  // The picture is loaded once. Because the widget ignores the mouse, a press on the logo reaches
  // TFormMain::mousePressEvent, which moves the window from the area above the client panel.
  explicit TLogo(QWidget* parent) : QWidget(parent), picture_(Picture("LOGO")) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  // The picture is drawn as a square as tall as the widget, and the product name goes 8 px to its
  // right. The name's colour is kLogoColour made readable against the window background.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const int side = height();
    painter.drawPixmap(QRect(0, 0, side, side), picture_);
    painter.setFont(DesignFont(font(), 24, true));
    painter.setPen(ReadableOn(kLogoColour, palette().color(QPalette::Window)));
    painter.drawText(QRect(side + 8, 0, width() - side - 8, side), Qt::AlignLeft | Qt::AlignVCenter,
                     ToQString(BrandSubstitute(u"%BRAND%")));
  }

 private:
  QPixmap picture_;
};

// The built-in libraries' pictures, in the order of the image list.
struct TBuiltInIcon {
  const char* Library;
  const char* Picture;
};
// The position of an entry here is its image index (0 to 6); BuildLibraryIcons appends the
// plug-ins' icons after these, keeping the same order.
constexpr TBuiltInIcon kBuiltInIcons[] = {
    {"DOCS", "LIB_DOCS"},           {"MUSIC", "LIB_MUSIC"}, {"PICTURES", "LIB_PICS"}, {"VIDEOS", "LIB_VIDEOS"},
    {"FAVORITES", "LIB_FAVORITES"}, {"EMAIL", "LIB_CONTACTS"}, {"CUSTOM", "LIB_CUSTOM"},
};
// A plug-in bitmap of another size is scaled to fit 16 by 16, keeping its aspect ratio.
constexpr int kIconSide = 16;

}  // namespace

// With no dialogs given, the window creates and owns its own TMainDialogs. A failure while loading
// library definitions or the selection is logged, and the window goes on with whatever was loaded.
TFormMain::TFormMain(std::string firstArgument, TMainDialogs* dialogs, QWidget* parent)
    : QWidget(parent), first_argument_(std::move(firstArgument)) {
  if (!dialogs) {
    own_dialogs_ = std::make_unique<TMainDialogs>();
    dialogs = own_dialogs_.get();
  }
  dialogs_ = dialogs;
  // Clears the flag that the destructor sets, so a window created after an earlier one starts with
  // libraries not terminating.
  TLibrary::SetApplicationTerminating(false);
  libraries_ = std::make_unique<TLibraries>(false);
  try {
    libraries_->LoadDefinitions();
    libraries_->LoadSelection();
  } catch (...) {
    LogCaught("main window selection");
  }
  libraries_->Checkable = true;
  BuildLibraryIcons();
  ApplyLibraryIcons(*libraries_);
  // Any change of the local totals redraws the selected-files labels and the backup button.
  libraries_->OnTotalsChanged = [this] { RedrawSelectedTotals(); };
  for (const char* name : kWatchedEvents) {
    events_.push_back(std::make_unique<TGlobalEvent>(name));
    // A request set before this window existed is stale.
    events_.back()->Reset();
  }
  chain_ = std::make_unique<TStartupChain>(*this, first_argument_);
  try {
    // A failure to load the cached server contents is only logged; the start-up chain fetches them
    // again later.
    BWServer().LoadCachedContents(true);
  } catch (...) {
    LogCaught("main window cached contents");
  }
  Build();
  // Both registrations point at this window and are undone in the destructor before the jobs are
  // stopped.
  SetBackupSetChooser(this);
  SetMainWindowVisibleQuery([this] { return !hidden_; });
  connect(&timer_, &QTimer::timeout, this, [this] { PollEvents(); });
  // Started last, so the first tick finds the tabs, the panels and the chain in place.
  timer_.start(kEventTimerMs);
}

// alive_ is cleared first, so every Guarded step still queued or called from a worker does nothing
// from here on.
TFormMain::~TFormMain() {
  *alive_ = false;
  timer_.stop();
  SetBackupSetChooser(nullptr);
  SetMainWindowVisibleQuery(nullptr);
  TLibrary::SetApplicationTerminating(true);
  // Abandoned jobs no longer call back or ask; their threads end at their next check. The
  // wait drains only the dispatcher's own queue (a job may be handing a step over), never
  // Qt's event loop, so no window handler runs while the window goes.
  StopJobsForExit();
  // The retired threads and the scan are dropped only after StopJobsForExit asked the jobs to end.
  retired_.clear();
  scan_.reset();
  delete tabs_;
}

// ---- building -----------------------------------------------------------------------------

void TFormMain::Build() {
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(ToQString(BrandSubstitute(u"%BRAND%")));
  // Drawn to the measures of the design, grown as a whole with the font.
  setFixedSize(Scaled(kClientWidth), Scaled(kClientHeight));
  // Started in the background (by the tray, the file manager, a scheduled run), the window
  // would come up behind the user's work: it is kept on top until first shown. Of fixed size,
  // it offers minimise and close only.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  PaintAsPage(this);

  setWindowIcon(QIcon(Picture("LOGO")));
  auto* logo = new TLogo(this);
  logo->setObjectName(QStringLiteral("ImageLogo"));
  // Every geometry in Build is given in design units and scaled as a whole, as the window size is.
  logo->setGeometry(Scaled(QRect(16, 14, 300, 40)));

  auto* help = new TPictureButton(Translated("FormMain_ButtonHelp", u"HELP"), this, "DOWN_BUTTON");
  help->setObjectName(QStringLiteral("ButtonHelp"));
  help->setGeometry(Scaled(QRect(670, 47, 60, 22)));
  help_button_ = help;
  // The tab of the side shown is drawn joined to the pages; the other one is a raised tab.
  auto tab = [this](const char* name, const QString& text, int x) {
    auto* button = new TPictureButton(text, this, "TAB", nullptr, "TAB_ACTIVE");
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(Scaled(QRect(x, 40, 120, 32)));
    button->setCheckable(true);
    SetAccessibleRole(button, QAccessible::PageTab);
    button->SetTextColors(QColor(0x1a, 0x3a, 0x5c), QColor(150, 160, 175));
    QFont bold = button->font();
    bold.setBold(true);
    button->setFont(bold);
    return button;
  };
  // With a width of 120, the backup tab spans 389 to 509 and the restore tab starts at 513,
  // leaving a 4-unit gap between them.
  tab_backup_ = tab("ButtonBackupTab", Translated("FormMain_ButtonBackupTab", u"BACKUP"), 389);
  tab_restore_ = tab("ButtonRestoreTab", Translated("FormMain_ButtonRestoreTab", u"RESTORE"), 513);

  // The client panel's top edge also marks the end of the drag area in mousePressEvent.
  client_panel_ = new QWidget(this);
  client_panel_->setObjectName(QStringLiteral("PanelClient"));
  client_panel_->setGeometry(Scaled(QRect(8, 72, 730, 449)));
  bottom_panel_ = new QWidget(client_panel_);
  bottom_panel_->setObjectName(QStringLiteral("PanelBottom"));
  bottom_panel_->setGeometry(Scaled(QRect(10, 409, 710, 40)));

  // The wait panel is a child of the window, not of the client panel, so it can cover the pages.
  // It is raised at the end of Build and again whenever UpdateWaitPanel shows it.
  wait_panel_ = new QWidget(this);
  wait_panel_->setObjectName(QStringLiteral("PanelWait"));
  wait_panel_->setGeometry(Scaled(QRect(41, 127, 664, 346)));
  wait_panel_->setAutoFillBackground(true);
  auto* waitLayout = new QVBoxLayout(wait_panel_);
  auto* waitTitle = new QLabel(Translated("FormMain_LabelWait", u"Please Wait..."), wait_panel_);
  waitTitle->setObjectName(QStringLiteral("LabelWait"));
  waitTitle->setFont(DesignFont(waitTitle->font(), 20));
  SetTextColour(waitTitle, kLogoColour);
  auto* waitText = new QLabel(Translated("FormMain_LabelWaitInfo", u"Data request is being processed."), wait_panel_);
  waitText->setObjectName(QStringLiteral("LabelWaitInfo"));
  auto* waitPicture = new QLabel(wait_panel_);
  waitPicture->setObjectName(QStringLiteral("ImageWait"));
  waitPicture->setPixmap(Picture("PROGRESS"));
  SetTag(waitPicture, kTagNoTranslate);
  // Stretches of 2 and 3 put two fifths of the free height above the title, picture and text, and
  // three fifths below, so they sit a little above centre.
  waitLayout->addStretch(2);
  for (QLabel* label : {waitTitle, waitPicture, waitText}) {
    label->setAlignment(Qt::AlignCenter);
    waitLayout->addWidget(label);
  }
  waitLayout->addStretch(3);

  connect(help_button_, &QPushButton::clicked, this, [] { OpenPageOrSayWhere(Settings().HelpUrl); });
  // A click only switches from the idle restore view. In a running view, the checked state is set
  // back, so the checkable button does not flip while a job runs.
  connect(tab_backup_, &QPushButton::clicked, this, [this] {
    if (view_ == kViewRestore) SwitchView(kViewBackup);
    tab_backup_->setChecked(view_ == kViewBackup || view_ == kViewBackupRunning);
  });
  connect(tab_restore_, &QPushButton::clicked, this, [this] {
    if (view_ == kViewBackup) SwitchView(kViewRestore);
    tab_restore_->setChecked(view_ == kViewRestore || view_ == kViewRestoreRunning);
  });

  TranslateForm(this);
  tabs_ = new TFormTabs(*this);
  // SwitchView needs tabs_, so it follows the creation of TFormTabs. The raise after it keeps the
  // wait panel above the pages the tabs created.
  SwitchView(kViewBackup);
  tabs_->BindLibraryTree(*libraries_);
  wait_panel_->raise();
}


// The returned step holds only a weak reference to alive_, and runs `step` only while the flag
// still exists and is true. The destructor sets it to false before anything else.
std::function<void()> TFormMain::Guarded(std::function<void()> step) {
  std::weak_ptr<bool> alive = alive_;
  return [alive, step = std::move(step)] {
    const auto still = alive.lock();
    if (still && *still) step();
  };
}

// May be null before the server's set is known; every caller here checks for that.
TServerLibraries* TFormMain::RestoreSide() { return ServerLibrariesOf(BWServer()); }

// True once Terminate ran, or while Qt itself is closing down.
bool TFormMain::Terminating() { return terminating_ || QCoreApplication::closingDown(); }

// Runs only once. The flag is set first, so job questions asked from now on are answered without a
// box. The quit is queued, so the current handler ends before the event loop returns.
void TFormMain::Terminate() {
  if (terminating_) return;
  terminating_ = true;
  TLibrary::SetApplicationTerminating(true);
  timer_.stop();
  hide();
  // Stop the jobs now: their questions are no longer asked and they end at their next check.
  StopJobsForExit();
  QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

// A paused job is unpaused first so it can reach its next check. The thread is then moved to
// retired_ rather than waited for, so backup_ and restore_ are null afterwards.
void TFormMain::StopJobsForExit() {
  if (backup_) {
    backup_->SetPaused(false);
    backup_->StopForExit();
    backup_->AbandonJob();
    Retire(TThreadPtr<TPlatformThread>(backup_.release()));
  }
  if (restore_) {
    restore_->SetPaused(false);
    restore_->Abandon();
    restore_->Cancel();
    Retire(TThreadPtr<TPlatformThread>(restore_.release()));
  }
}

// A null thread is ignored, so callers can retire a pointer that was never started.
void TFormMain::Retire(TThreadPtr<TPlatformThread> job) {
  if (job) retired_.push_back(std::move(job));
}

// Called on every tick, including after Terminate; a thread is erased only once Ended() reports it
// finished.
void TFormMain::ReapRetired() {
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->Ended()) {
      it = retired_.erase(it);  // the thread has ended: freeing it does not wait
    } else {
      ++it;
    }
  }
}

// ---- start-up ---------------------------------------------------------------------------------

void TFormMain::StartInitialScan() {
  // Clearing scan_done_ brings the wait panel back and disables the start buttons until
  // ScanFinished runs.
  scan_done_ = false;
  UpdateWaitPanel();
  // The scan fills this window's libraries, so the window owns it: a scan still running is
  // stopped first (two scans must never fill the same set), and the window's end waits for it.
  scan_.reset();
  auto done = Guarded([this] { ScanFinished(); });
  scan_ = libraries_->StartScan(kScanSizes, false, [done](TBWThread&) { done(); });
}

// Ignored once the program ends. The tree is bound to the filled libraries before the totals are
// read, and UpdateWaitPanel may then take the start actions.
void TFormMain::ScanFinished() {
  if (Terminating()) return;
  tabs_->BindLibraryTree(*libraries_);
  selected_files_ = libraries_->SelectedCount();
  selected_size_ = static_cast<int64_t>(libraries_->SelectedSize());
  scan_done_ = true;
  UpdateWaitPanel();
  RedrawSelectedTotals();
}

// Both start entries hand over to the start-up chain, which calls back into the methods below.
void TFormMain::LoginStart(bool forceLogin, bool refetchSet, int setDialogMode) {
  chain_->LoginStart(forceLogin, refetchSet, setDialogMode);
}

void TFormMain::LoggedInStart(bool forceLogin, bool refetchSet, int setDialogMode) {
  chain_->LoggedInStart(forceLogin, refetchSet, setDialogMode);
}

bool TFormMain::ShowLoginDialog() { return dialogs_->Login(); }

void TFormMain::StartLogin(std::function<void()> done) {
  auto step = Guarded(std::move(done));
  // Normal priority: when this login fails, its worker offers the login form (unless the run
  // is silent or the user's reminder choice holds).
  StartFreeOnTerminate<TLoginThread>(BWServer(), true, false, false, false, WideString(), WideString(),
                                     [step](TBWThread&) { step(); });
}

// SetKnown and IsReady give the same answer: both ask BWServer().IsReady().
bool TFormMain::HasSession() { return BWServer().HasSession(); }
bool TFormMain::SetKnown() { return BWServer().IsReady(); }
bool TFormMain::IsReady() { return BWServer().IsReady(); }
bool TFormMain::ContentsLoaded() { return BWServer().ContentsLoaded(); }

// With no plug-in system this does nothing. Otherwise the plug-ins are queried with this window's
// native handle and access to the local libraries, and any exception is logged.
void TFormMain::QueryPlugins() {
  TPluginSystem* plugins = PluginSystem();
  if (!plugins) return;
  TLibrariesPluginAccess access(*libraries_);
  try {
    QueryPluginsAtStartup(*plugins, reinterpret_cast<BWPluginWindow>(winId()), access);
  } catch (...) {
    LogCaught("plug-in start-up query");
  }
}

// As with StartLogin, the worker's completion reaches `done` only through Guarded.
void TFormMain::StartBackupSetWorker(int dialogMode, std::function<void()> done) {
  auto step = Guarded(std::move(done));
  StartFreeOnTerminate<TGetBackupSetThread>(BWServer(), dialogMode, false, false, false,
                                            [step](TBWThread&) { step(); });
}

void TFormMain::StartContentsWorker(std::function<void()> done) {
  auto step = Guarded(std::move(done));
  StartFreeOnTerminate<TGetBackupContentThread>(BWServer(), [step](TBWThread&) { step(); });
}

bool TFormMain::RenewThrottleStarted() { return BWServer().RenewThrottleStarted(); }

// Hands the arguments of a scheduled renewal run to StartBW.
void TFormMain::StartRenewBackup() { StartBW({"/SCHEDULED_BACKUP", "/RENEW", "/WAIT"}); }

int TFormMain::ChooseSet(TBWServer& session, int mode) { return dialogs_->ChooseBackupSet(session, mode); }

// The flag is set before the decision so that UpdateWaitPanel, which calls this when
// StartActionsDue holds, does not take the actions twice. The choice depends on the first
// argument, whether the schedule is enabled, and whether a backup could start now.
void TFormMain::TakeStartActions() {
  start_actions_done_ = true;
  switch (StartActionFor(first_argument_, Settings().ScheduleEnabled, CanStartBackup())) {
    case TStartAction::RequestBackup:
      RequestBackup();
      break;
    case TStartAction::MarkBackupRequested:
      backup_requested_ = true;
      break;
    case TStartAction::None:
      break;
  }
}

// ---- the event timer ----------------------------------------------------------------------

void TFormMain::PollEvents() {
  // Retired threads are reaped before the Terminating check, so threads abandoned at exit are
  // still freed while the loop runs.
  ReapRetired();
  if (Terminating()) return;
  // A pending outcome that had to wait is retried on each tick.
  if (outcome_.Pending) SettleOutcome();
  TNamedEventSource source(events_);
  try {
    RunEventTick(source, *this);
  } catch (...) {
    LogCaught("main window event tick");
  }
  // The state of a run started hidden is gathered here. When nobody has seen the window, no dialog
  // is open, the start actions are done, no job runs and no backup is requested, the program ends.
  TUnseenRun run;
  run.StartedHidden = StartsHidden(first_argument_);
  run.EverShown = ever_shown_;
  run.DialogOpen = dialogs_->SetupDialogOpen() || QApplication::activeModalWidget() != nullptr;
  run.StartActionsDone = start_actions_done_;
  run.JobRunning = backup_ || restore_;
  run.BackupRequested = backup_requested_;
  if (!Terminating() && UnseenRunIsOver(run)) {
    LogInfo("Nobody has opened the window of this run and it has nothing left to do: it ends");
    Terminate();
  }
}

// Only the minimised bit of the window state is cleared; any other bits are kept.
void TFormMain::ShowMain() {
  show();
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  raise();
  activateWindow();
}

void TFormMain::HideAndTerminate() {
  hide();
  Terminate();
}

bool TFormMain::SetupDialogOpen() { return dialogs_->SetupDialogOpen(); }
void TFormMain::BringSetupDialogForward() { dialogs_->BringSetupDialogForward(); }

// The path of the forwarded list is read from the current user's kFileList value under kAppKey.
void TFormMain::ProcessForwardedList(bool add) {
  std::string path;
  ReadText(THive::CurrentUser, kAppKey, regname::kFileList, path);
  ProcessListFile(path, add);
}

// The list applies to scanned libraries, so the method first waits for the initial scan, pumping
// events, unless the program ends. A refused file is logged. The file is discarded in every case,
// including when the program ended during the wait and nothing was applied.
void TFormMain::ProcessListFile(const std::string& path, bool add) {
  UserTrack().CountEvent(kUsagePageMain, add ? kUsageListAdd : kUsageListRemove, false);
  try {
    while (!scan_done_ && !Terminating()) PumpOrSleep(kPollStep);
    const TListFile file = ReadListFile(path);
    if (!Terminating() && file.Check == TListFileCheck::Accepted) {
      ApplyListPaths(*libraries_, file.Paths, add,
                     [add](uint32_t count) {
                       PostToTray(add ? kMsgBackupItemsAdded : kMsgBackupItemsRemoved, count);
                     },
                     [this] { return Terminating(); });
      tabs_->BindLibraryTree(*libraries_);
      selected_files_ = libraries_->SelectedCount();
      selected_size_ = static_cast<int64_t>(libraries_->SelectedSize());
      RedrawSelectedTotals();
    } else if (file.Check != TListFileCheck::Accepted) {
      LogMessage(TLogLevel::Warning, "list file refused: " + path);
    }
    DiscardListFile(path, file);
  } catch (...) {
    LogCaught("list file");
  }
}

void TFormMain::RedrawLastBackup() {
  tabs_->LabelLastBackup->setText(ToQString(LastBackupText(Settings().LastFinishedBackup, Now())));
}

// ---- backup requests --------------------------------------------------------------------------

void TFormMain::RequestBackup() {
  WriteText(THive::CurrentUser, kAppKey, regname::kScheduleEnabled, "1");
  Settings().ScheduleEnabled = true;
  PostToTray(kMsgRefreshTray, 0);
  backup_requested_ = true;
}

bool TFormMain::CanStartBackup() {
  return CanStartBackupWith(libraries_->SelectedCount(), libraries_->HasUnknownPluginLibrary());
}

// A restore needs a restore side with at least one file selected; the cast relies on
// TServerLibraries being a TLibraries.
bool TFormMain::CanStartRestore() {
  TServerLibraries* side = RestoreSide();
  return side && static_cast<TLibraries*>(side)->SelectedCount() > 0;
}

// True when the request is settled, either by DecideTryStartBackup or by the running view actually
// being reached. False tells the caller to try again later.
bool TFormMain::TryStartBackup() {
  switch (DecideTryStartBackup(view_, CanStartBackup(), isEnabled() && !QApplication::activeModalWidget(),
                               Terminating())) {
    case TTryStart::Settled:
      return true;
    case TTryStart::SwitchToBackup:
      SwitchView(kViewBackupRunning);
      return view_ == kViewBackupRunning;
    case TTryStart::Later:
      return false;
  }
  return false;
}

// Refused while the window is disabled, while any job exists, or while the current view already
// runs one. Success is judged by the view after SwitchView, because StartRestoreJob falls back to
// the idle restore view when there is no restore side.
bool TFormMain::StartRestore() {
  if (!isEnabled() || backup_ || restore_ || JobRunningIn(view_)) return false;
  SwitchView(kViewRestoreRunning);
  return view_ == kViewRestoreRunning;
}

// ---- views ------------------------------------------------------------------------------------

void TFormMain::SwitchView(int view) {
  tabs_->ShowPage(view);
  view_ = view;
  const bool backupSide = view == kViewBackup || view == kViewBackupRunning;
  tab_backup_->setChecked(backupSide);
  tab_restore_->setChecked(!backupSide);
  tab_restore_->setEnabled(view == kViewBackup);
  tab_backup_->setEnabled(view == kViewRestore);
  if (backupSide) {
    tabs_->BindLibraryTree(*libraries_);
    RefreshSettings();
  }
  ShowViewControls();
  if (view == kViewBackupRunning) StartBackupJob();
  if (view == kViewRestoreRunning) StartRestoreJob();
}

// Only direct children of the two panels that carry kPageProperty are touched. A value of -1, or
// no property at all, leaves a widget as it is; any other value shows the widget only on that
// view. bottom_panel_ is itself a child of client_panel_ and is skipped.
void TFormMain::ShowViewControls() {
  for (QWidget* panel : {client_panel_, bottom_panel_}) {
    for (QObject* child : panel->children()) {
      auto* widget = qobject_cast<QWidget*>(child);
      if (!widget || widget == bottom_panel_) continue;
      const QVariant page = widget->property(kPageProperty);
      if (!page.isValid() || page.toInt() == -1) continue;
      widget->setVisible(page.toInt() == view_);
    }
  }
  UpdateWaitPanel();
}

// All four readiness flags take `ready` at once. Unlike SwitchView, this never starts a job, even
// for a running view; the progress shown is the one passed in.
void TFormMain::ShowForScreens(int view, const TJobProgress& progress, bool ready) {
  scan_done_ = set_known_ = contents_known_ = start_actions_done_ = ready;
  tabs_->ShowPage(view);
  view_ = view;
  const bool backupSide = view == kViewBackup || view == kViewBackupRunning;
  tab_backup_->setChecked(backupSide);
  tab_restore_->setChecked(!backupSide);
  tab_restore_->setEnabled(view == kViewBackup);
  tab_backup_->setEnabled(view == kViewRestore);
  tabs_->BindLibraryTree(*libraries_);
  if (TServerLibraries* side = RestoreSide()) {
    TLibraries& restoreSet = *side;
    tabs_->BindRestoreTree(restoreSet);
    SetRestoreTotals(restoreSet.SelectedCount(), static_cast<int64_t>(restoreSet.SelectedSize()));
  }
  RefreshSettings();
  RedrawSelectedTotals();
  DrawAccountLabels();
  progress_ = progress;
  first_draw_ = true;
  if (view == kViewBackupRunning) DrawBackupProgress();
  if (view == kViewRestoreRunning) DrawRestoreProgress();
  ShowViewControls();
}

// The shown-state fields are reset so that the first draw sets the bar's range. The range 0 to
// 0x7fffffff matches the scale of BarPosition.
void TFormMain::StartBackupJob() {
  phase_shown_ = false;
  paused_shown_ = false;
  first_draw_ = true;
  tray_told_end_ = false;
  progress_ = TJobProgress();
  tabs_->ProgressBarBackup->setRange(0, 0x7fffffff);
  tabs_->ProgressBarBackup->setValue(0);
  TBackupOptions options;
  options.Host = this;
  options.Observer = this;
  auto done = Guarded([this] { BackupFinished(); });
  backup_ = MakeThread<TBWBackupThread>(BWServer(), *libraries_, false, [done](TBWThread&) { done(); },
                                        options);
  DrawBackupProgress();
}

// With no restore side, the window goes back to the idle restore view, which makes StartRestore
// return false.
void TFormMain::StartRestoreJob() {
  TServerLibraries* side = RestoreSide();
  if (!side) {
    SwitchView(kViewRestore);
    return;
  }
  paused_shown_ = false;
  tray_told_end_ = false;
  progress_ = TJobProgress();
  progress_.Kind = TJobKind::Restore;
  tabs_->ProgressBarRestore->setRange(0, 0x7fffffff);
  tabs_->ProgressBarRestore->setValue(0);
  TRestoreOptions options;
  options.Host = this;
  options.Observer = this;
  auto done = Guarded([this] { RestoreFinished(); });
  restore_ = MakeThread<TBWRestoreThread>(BWServer(), *side, [done](TBWThread&) { done(); }, options);
  DrawRestoreProgress();
}

// While the view runs a job, the wait panel stays hidden even if readiness is incomplete. The
// change and start buttons stay disabled while the panel is shown, and the trees are collapsed.
void TFormMain::UpdateWaitPanel() {
  TReadiness state;
  state.Busy = busy_;
  state.ScanDone = scan_done_;
  state.SetKnown = set_known_;
  state.ContentsKnown = contents_known_;
  state.StartActionsDone = start_actions_done_;
  if (StartActionsDue(state)) TakeStartActions();
  const bool shown = WaitPanelShown(state);
  wait_panel_->setVisible(shown && !JobRunningIn(view_));
  if (shown) wait_panel_->raise();
  tabs_->ButtonChangeBackup->setEnabled(!shown);
  tabs_->CollapseTrees(shown);
  tabs_->ButtonBackup->setEnabled(StartButtonEnabled(shown, CanStartBackup()));
  tabs_->ButtonRestoreFiles->setEnabled(StartButtonEnabled(shown, CanStartRestore()));
}

bool TFormMain::WaitPanelVisible() const { return wait_panel_->isVisible(); }

void TFormMain::RefreshSettings() {
  LoadSettings();
  RedrawLastBackup();
  const TNextBackupView next =
      NextBackupText(Settings().ScheduleEnabled, Settings().NextScheduledBackup, Settings().ScheduleType, Now());
  tabs_->LabelNextBackup->setText(ToQString(next.Text));
  tabs_->ButtonBackupSettings->setEnabled(next.ScheduleButtonEnabled);
}

void TFormMain::DrawAccountLabels() {
  TBWServer& session = BWServer();
  tabs_->LabelBackupUsed->setText(ToQString(FormatSize(session.StorageUsed())));
  tabs_->LabelBackupNFiles->setText(
      ToQString(FormatThousands(session.ContentsLoaded() ? session.CurrentSetFileCount() : 0)));
}

// The restore side is recounted and rebound. set_known_ and contents_known_ are taken from the
// session, so the following UpdateWaitPanel may hide the wait panel and take the start actions.
void TFormMain::RefreshAccount() {
  TBWServer& session = BWServer();
  DrawAccountLabels();
  RedrawSelectedTotals();
  if (TServerLibraries* side = RestoreSide()) {
    TLibraries& restoreSet = *side;
    restoreSet.RecountAll();
    tabs_->BindRestoreTree(restoreSet);
    SetRestoreTotals(restoreSet.SelectedCount(), static_cast<int64_t>(restoreSet.SelectedSize()));
  }
  set_known_ = session.IsReady();
  contents_known_ = session.ContentsLoaded();
  UpdateWaitPanel();
}

// The counts are read again from the libraries rather than trusted from earlier. The backup button
// follows the wait panel's visibility.
void TFormMain::RedrawSelectedTotals() {
  selected_files_ = libraries_->SelectedCount();
  selected_size_ = static_cast<int64_t>(libraries_->SelectedSize());
  const WideString totals = CountText(selected_files_, selected_size_);
  tabs_->LabelBackupFiles->setText(ToQString(totals));
  tabs_->LabelBackupProgressInfo->setText(
      ToQString(Translate("BackupFilesSelected", u"Files selected to back up:") + u" " + totals));
  tabs_->ButtonBackup->setEnabled(StartButtonEnabled(wait_panel_->isVisible(), CanStartBackup()));
}

// Returns early when both figures are unchanged, in which case the restore button is not updated
// either.
void TFormMain::SetRestoreTotals(int64_t files, int64_t size) {
  if (files == server_files_ && size == server_size_) return;
  server_files_ = files;
  server_size_ = size;
  tabs_->LabelRestoreFiles->setText(ToQString(FormatFileCount(files)));
  tabs_->LabelRestoreSize->setText(ToQString(FormatSize(size)));
  tabs_->LabelRestoreProgressInfo->setText(
      ToQString(Translate("RestoreFilesSelected", u"Files selected to restore:") + u" " + CountText(files, size)));
  tabs_->ButtonRestoreFiles->setEnabled(StartButtonEnabled(wait_panel_->isVisible(), CanStartRestore()));
}

// ---- progress -----------------------------------------------------------------------------------

void TFormMain::JobProgress(const TJobProgress& progress) {
  progress_ = progress;
  tray_progress_.Report(progress);
  if (progress.Kind == TJobKind::Backup) {
    DrawBackupProgress();
  } else {
    DrawRestoreProgress();
  }
}

namespace {

// The share is clamped to 0 to 1 and scaled to the bar's range. For example, 1 done of 4 gives
// 0.25 × 2147483647 = 536870911 after truncation, and a total of 0 or less gives 0.
int BarPosition(const TJobProgress& p) {
  if (p.WorkTotal <= 0) return 0;
  const double share = static_cast<double>(p.WorkDone) / static_cast<double>(p.WorkTotal);
  return static_cast<int>(0x7fffffff * std::min(1.0, std::max(0.0, share)));
}

}  // namespace

// The range is set again only on the first draw or when the preparing phase or the paused state
// changed. In between, only the value moves.
void TFormMain::DrawBackupProgress() {
  try {
    const bool paused = backup_ && backup_->Paused();
    tabs_->ButtonBackupPause->setText(paused ? Translated("ResumeBackup", u"Resume Backup")
                                             : Translated("PauseBackup", u"Pause Backup"));
    QProgressBar& bar = *tabs_->ProgressBarBackup;
    if (first_draw_ || progress_.Preparing != phase_shown_ || paused != paused_shown_) {
      // The preparing phase has no measure: the bar runs as a marquee.
      if (progress_.Preparing) {
        bar.setRange(0, 0);
      } else {
        bar.setRange(0, 0x7fffffff);
      }
      phase_shown_ = progress_.Preparing;
      paused_shown_ = paused;
      first_draw_ = false;
    }
    if (!progress_.Preparing) bar.setValue(BarPosition(progress_));
    // Files or bytes left can go below zero when done passes the total; RemainingText shows such
    // values as zero.
    const int64_t filesLeft = progress_.FilesTotal - progress_.FilesDone;
    const int64_t bytesLeft = progress_.BytesTotal - progress_.BytesDone;
    tabs_->LabelBackupToDo->setText(ToQString(RemainingText(filesLeft, bytesLeft)));
    tabs_->LabelBackupDone->setText(ToQString(RemainingText(progress_.FilesDone, progress_.BytesDone)));
    tabs_->LabelBackupFile->setText(
        tabs_->LabelBackupFile->fontMetrics().elidedText(ToQString(progress_.CurrentFile), Qt::ElideMiddle, 647));
  } catch (...) {
    LogCaught("backup progress");
  }
}

// The restore bar has no preparing phase, so its range stays as StartRestoreJob set it.
void TFormMain::DrawRestoreProgress() {
  try {
    const bool paused = restore_ && restore_->Paused();
    tabs_->ButtonRestorePause->setText(paused ? Translated("ResumeRestore", u"Resume Restore")
                                              : Translated("PauseRestore", u"Pause Restore"));
    tabs_->ProgressBarRestore->setValue(BarPosition(progress_));
    const int64_t filesLeft = progress_.FilesTotal - progress_.FilesDone;
    const int64_t bytesLeft = progress_.BytesTotal - progress_.BytesDone;
    tabs_->LabelRestoreToDo->setText(ToQString(RemainingText(filesLeft, bytesLeft)));
    tabs_->LabelRestoreDone->setText(ToQString(RemainingText(progress_.FilesDone, progress_.BytesDone)));
    tabs_->LabelRestoreFile->setText(
        tabs_->LabelRestoreFile->fontMetrics().elidedText(ToQString(progress_.CurrentFile), Qt::ElideMiddle, 647));
  } catch (...) {
    LogCaught("restore progress");
  }
}

// The tab's animation runs only while the job is not paused, and progress_ records the new state
// so the next draw matches it.
void TFormMain::TogglePauseBackup() {
  if (!backup_) return;
  const bool paused = !backup_->Paused();
  backup_->SetPaused(paused);
  tabs_->SetAnimationRunning(!paused);
  progress_.Paused = paused;
  DrawBackupProgress();
}

void TFormMain::TogglePauseRestore() {
  if (!restore_) return;
  const bool paused = !restore_->Paused();
  restore_->SetPaused(paused);
  tabs_->SetAnimationRunning(!paused);
  progress_.Paused = paused;
  DrawRestoreProgress();
}

// ---- cancel and the end of a job --------------------------------------------------------------

void TFormMain::CancelBackup() {
  if (backup_) {
    backup_->SetPaused(false);
    backup_->AbandonJob();
    Retire(TThreadPtr<TPlatformThread>(backup_.release()));
    RefreshAccount();
  }
  if (view_ != kViewBackupRunning) return;
  SwitchView(kViewBackup);
  LoggedInStart(false, true, 0);
}

// A rescan is started before switching back, so the wait panel covers the restore view until the
// scan ends.
void TFormMain::CancelRestore() {
  if (restore_) {
    restore_->SetPaused(false);
    restore_->Abandon();
    restore_->Cancel();
    Retire(TThreadPtr<TPlatformThread>(restore_.release()));
  }
  if (view_ != kViewRestoreRunning) return;
  StartInitialScan();
  SwitchView(kViewRestore);
}

// The cancel is queued, so it runs from the event loop rather than inside the caller. The result
// is true only when a job of that kind exists.
bool TFormMain::CancelJob(TJobKind kind) {
  if (kind == TJobKind::Backup && backup_) {
    QMetaObject::invokeMethod(this, Guarded([this] { CancelBackup(); }), Qt::QueuedConnection);
    return true;
  }
  if (kind == TJobKind::Restore && restore_) {
    QMetaObject::invokeMethod(this, Guarded([this] { CancelRestore(); }), Qt::QueuedConnection);
    return true;
  }
  return false;
}

void TFormMain::EndProgram() {
  Terminate();
}

// Once the program is ending every question of a job is answered "no" without a box.
bool TFormMain::AskRetry(const WideString& text) { return !Terminating() && TJobHost::AskRetry(text); }

// An answer of -1 from the dialogs hands the question to TJobHost. Once the program ends, the
// answer is kCancel without a box.
int TFormMain::AskConflict(const TRestoreConflict& question) {
  const int answer = Terminating() ? restore_answer::kCancel : dialogs_->AskRestoreConflict(question);
  return answer == -1 ? TJobHost::AskConflict(question) : answer;
}

// As for conflicts: once the program ends, the answer is kDriveSkip; otherwise, -1 falls back to
// TJobHost.
int TFormMain::AskMissingDrive(WideString& path, const std::vector<WideString>& files, int64_t totalSize) {
  const int answer = Terminating() ? restore_answer::kDriveSkip : dialogs_->AskMissingDrive(path, files, totalSize);
  return answer == -1 ? TJobHost::AskMissingDrive(path, files, totalSize) : answer;
}

void* TFormMain::MainWindowHandle() { return reinterpret_cast<void*>(winId()); }

void TFormMain::RefreshLibraryView() { tabs_->BindLibraryTree(*libraries_); }

// tray_told_end_ is cleared at each job start and read by NotifyJobEnd, to decide whether the
// window notifies the job's end itself.
void TFormMain::JobNotice(const std::string& trayMessage) {
  // A listening tray turns the end into its own notification; without one this window does.
  if (IsJobEndNotice(trayMessage)) tray_told_end_ = platform::TrayListening();
  TJobHost::JobNotice(trayMessage);
}

void TFormMain::BackupFinished() {
  // Runs inside the job's completion step: only the outcome is taken here; the question and
  // the next view come from the event loop, once the window can show them.
  TJobOutcome outcome;
  outcome.Backup = true;
  if (backup_) {
    outcome.ErrorText = backup_->ErrorText();
    const auto errors = backup_->Errors();
    outcome.FailedCount = static_cast<int>(errors.size());
    // Each failure gives its path with macros collapsed, plus an indented message line when there
    // is one. For example, two failures of which one has a message give three lines, with
    // FailedCount 2.
    for (const auto& [path, message] : errors) {
      outcome.Failed.push_back(CollapsePathMacros(path));
      if (!message.empty()) outcome.Failed.push_back(u"  " + message);
    }
    // The thread is retired only after its errors are read.
    Retire(TThreadPtr<TPlatformThread>(backup_.release()));
  }
  TakeOutcome(std::move(outcome));
}

void TFormMain::RestoreFinished() {
  TJobOutcome outcome;
  outcome.Backup = false;
  if (restore_) {
    outcome.ErrorText = restore_->ErrorText();
    const auto errors = restore_->Errors();
    outcome.FailedCount = static_cast<int>(errors.size());
    // Restore paths are kept exactly as the job reported them.
    for (const auto& [path, error] : errors) {
      outcome.Failed.push_back(path);
      if (!error.Message.empty()) outcome.Failed.push_back(u"  " + error.Message);
    }
    Retire(TThreadPtr<TPlatformThread>(restore_.release()));
  }
  TakeOutcome(std::move(outcome));
}

// Replaces any outcome still pending. The notification step is queued before the settling step, so
// it runs first.
void TFormMain::TakeOutcome(TJobOutcome outcome) {
  outcome_ = std::move(outcome);
  // The job's last report carried its final figures.
  outcome_.Last = progress_;
  outcome_.Last.Kind = outcome_.Backup ? TJobKind::Backup : TJobKind::Restore;
  outcome_.Pending = true;
  // The notification goes out even when the program ends right after a hidden job.
  QMetaObject::invokeMethod(this, Guarded([this] { NotifyJobEnd(); }), Qt::QueuedConnection);
  QMetaObject::invokeMethod(this, Guarded([this] { SettleOutcome(); }), Qt::QueuedConnection);
}

// Whether to notify depends on the window being on screen and active, and on whether the tray
// already told the user. A clean outcome gives the done report; otherwise the failure report is
// used.
void TFormMain::NotifyJobEnd() {
  const bool onScreen = isVisible() && !isMinimized();
  if (!NotifiesJobEnd(onScreen, isActiveWindow(), tray_told_end_)) return;
  const TJobEndReport report =
      outcome_.Clean() ? JobDoneReport(outcome_.Last)
                       : JobFailedReport(outcome_.Last.Kind, outcome_.ErrorText, outcome_.FailedCount);
  try {
    dialogs_->Notify(report.Heading, report.Text, report.Warning);
  } catch (...) {
    LogCaught("job notification");
  }
}

// Pending is cleared before any box is shown, so showEvent, changeEvent or the timer calling back
// during the box do not show it twice. A copy is settled because outcome_ may be replaced while
// the box is open.
void TFormMain::SettleOutcome() {
  if (!outcome_.Pending || Terminating()) return;
  const bool onScreen = isVisible() && !isMinimized();
  // showEvent, changeEvent and the timer come back here while it waits.
  if (OutcomeWaits(outcome_, onScreen, QApplication::activeModalWidget() != nullptr)) return;
  const TJobOutcome outcome = outcome_;
  outcome_.Pending = false;
  int answer = 0;
  if (!outcome.Clean()) {
    const TJobEndQuestion question = JobEndQuestion(outcome);
    // An answer of 1 leads to a new backup request or a new restore below; any other answer,
    // including the 0 of a clean run, leads to the normal restart of that side.
    answer = ShowMessageBox(question.Heading, question.Text, question.Yes, 1,
                            question.WithList ? &outcome.Failed : nullptr, std::string(), question.No);
    if (Terminating()) return;
  } else if (ShowsDoneMessage(outcome.Clean(), onScreen)) {
    // Over the progress page with its final figures; the text is ours, escaped as markup.
    const TJobEndReport report = JobDoneReport(outcome.Last);
    ShowMessageBox(report.Heading, HtmlEscape(report.Text), Translate("OK", u"OK"), 1, nullptr,
                   regname::kJobDoneMessage, WideString());
    if (Terminating()) return;
  }
  if (outcome.Backup) {
    RefreshAccount();
    RefreshSettings();
    SwitchView(kViewBackup);
    if (answer == 1) {
      RequestBackup();
    } else {
      LoggedInStart(false, true, 0);
    }
  } else {
    SwitchView(kViewRestore);
    if (answer == 1) {
      StartRestore();
    } else {
      StartInitialScan();
    }
  }
}

// ---- library icons ------------------------------------------------------------------------------

void TFormMain::BuildLibraryIcons() {
  for (const TBuiltInIcon& icon : kBuiltInIcons) {
    icon_of_library_.emplace_back(icon.Library, static_cast<int>(library_icons_.size()));
    library_icons_.push_back(Picture(icon.Picture));
  }
  TPluginSystem* plugins = PluginSystem();
  for (int i = 0; plugins && i < plugins->Count(); ++i) {
    const TPlugin& plugin = plugins->Item(i);
    // The plug-in carries its icon as a bitmap file (checked when it was bound).
    const std::string& bytes = plugin.LibraryIcon().Bytes;
    QPixmap icon;
    if (!bytes.empty() &&
        icon.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<uint>(bytes.size()), "BMP") &&
        icon.size() != QSize(kIconSide, kIconSide)) {
      icon = icon.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    // Plug-in libraries are keyed by their name in UTF-8.
    icon_of_library_.emplace_back(platform::WideToUtf8(plugin.Name()), static_cast<int>(library_icons_.size()));
    library_icons_.push_back(icon);
  }
}

// Gives every known library of `set` its image index: the built-in ones and those of plug-ins
// alike.
void TFormMain::ApplyLibraryIcons(TLibraries& set) const {
  for (const auto& [library, index] : icon_of_library_) set.SetImageIndex(library, index);
}

// The native window's flags are used once it exists, because showEvent clears the stays-on-top
// flag there, not on the widget.
bool TFormMain::KeptOnTop() const {
  const QWindow* handle = windowHandle();
  return ((handle ? handle->flags() : windowFlags()) & Qt::WindowStaysOnTopHint) != 0;
}

// An index outside the list gives an empty pixmap.
QPixmap TFormMain::LibraryIcon(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= library_icons_.size()) return QPixmap();
  return library_icons_[static_cast<size_t>(index)];
}

// ---- window events ------------------------------------------------------------------------------

void TFormMain::mousePressEvent(QMouseEvent* event) {
  // Left presses above the client panel start a system move. The logo passes presses through, so
  // its area counts as well.
  if (event->button() == Qt::LeftButton && event->position().y() < client_panel_->y()) {
    // The window system moves the window with the mouse from here (as a title bar would).
    if (QWindow* handle = windowHandle()) handle->startSystemMove();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}


// hidden_ is what the visibility query registered in the constructor reports.
void TFormMain::UpdateWindowFlags() {
  hidden_ = !isVisible();
  hidden_or_minimised_ = !isVisible() || isMinimized();
}

// ever_shown_ keeps an unseen run from ending the program. The stored last silent error is
// deleted, and a pending outcome is settled from the event loop.
void TFormMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ever_shown_ = true;
  UpdateWindowFlags();
  UserTrack().CountEvent(kUsagePageMain, kUsageShow, false);
  DeleteValue(THive::CurrentUser, kAppKey, regname::kLastSilentError);
  // Shown: back to the normal order of windows.
  QMetaObject::invokeMethod(this, Guarded([this] {
    if (QWindow* handle = windowHandle(); handle && (handle->flags() & Qt::WindowStaysOnTopHint)) {
      handle->setFlags(handle->flags() & ~Qt::WindowStaysOnTopHint);
    }
  }), Qt::QueuedConnection);
  RefreshSettings();
  if (outcome_.Pending) QMetaObject::invokeMethod(this, Guarded([this] { SettleOutcome(); }), Qt::QueuedConnection);
}

// Keeps hidden_ and hidden_or_minimised_ in step with the window.
void TFormMain::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  UpdateWindowFlags();
}

// Restoring the window from minimised lets a pending outcome show its question.
void TFormMain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) {
    UpdateWindowFlags();
    if (outcome_.Pending && !isMinimized()) {
      QMetaObject::invokeMethod(this, Guarded([this] { SettleOutcome(); }), Qt::QueuedConnection);
    }
  }
}

// Usage is counted only for a visible window. While a job runs, and the program is not ending, the
// close is refused and the window only hides.
void TFormMain::closeEvent(QCloseEvent* event) {
  if (isVisible()) UserTrack().CountEvent(kUsagePageMain, kUsageClose, false);
  if (JobRunningIn(view_) && !Terminating()) {
    // The job goes on in the background; "BWShowMain" brings the window back.
    event->ignore();
    hide();
    return;
  }
  event->accept();
  Terminate();
}

// The window lives on this stack frame for the whole event loop. The scan starts before the loop,
// and the function always returns 0.
int RunMainWindow(const std::string& firstArgument, bool showAtStart, bool userLogged, TMainDialogs* dialogs) {
  TFormMain window(firstArgument, dialogs);
  if (showAtStart) window.show();
  window.StartInitialScan();
  // The chain starts from the event loop, so an early end of the program (a failed login)
  // reaches a running loop.
  QMetaObject::invokeMethod(&window, [&window, userLogged] {
    if (userLogged) {
      window.LoggedInStart(false, false, 0);
    } else {
      window.LoginStart(false, false, 0);
    }
  }, Qt::QueuedConnection);
  QApplication::exec();
  return 0;
}
