/*
 * Builds still pictures of the tray's menu and balloons for a screen list, without a running tray.
 * Each screen makes a TAppClass over TSceneSystem, which reports only the chosen lock names as
 * held and otherwise does nothing, and over TBalloonCatcher, which keeps the last balloon instead
 * of showing it. Menus are drawn with the same FillTrayMenu the live tray uses. Balloons come from
 * one message fed through Start, HandleMessage and Stop, then laid out from what the catcher kept.
 */
#include "tray/qt/tray_screens.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>

#include <set>
#include <string>
#include <vector>

#include "core/ipc_names.h"
#include "core/registry.h"
#include "core/registry_names.h"
#include "core/settings.h"
#include "tray/qt/tray_binding.h"
#include "tray/tray_app.h"
#include "ui/screens.h"

namespace {

// A machine that answers the tray's questions from the scene to picture and does nothing.
class TSceneSystem : public TTraySystem {
 public:
  explicit TSceneSystem(std::set<std::string> held) : held_(std::move(held)) {}
  TDateTime Now() override { return ::Now(); }
  uint64_t TickMs() override { return 0; }
  bool ReadCpuTimes(platform::CpuTimes&) override { return false; }
  platform::PowerSource PowerSource() override { return platform::PowerSource::Mains; }
  std::optional<uint64_t> UserIdleMs() override { return std::nullopt; }
  // A lock counts as free unless its name was passed in, so the menu can be built as if a backup
  // or restore were running.
  bool IsLockFree(const std::string& name) override { return held_.count(name) == 0; }
  void SignalEvent(const std::string&, uint32_t) override {}
  // Returning false means a menu command or balloon click in a picture starts nothing.
  bool StartMain(const std::vector<std::string>&) override { return false; }
  bool OpenUrl(const std::string&) override { return false; }
  void Log(const std::string&) override {}

 private:
  std::set<std::string> held_;
};

// Keeps the last balloon instead of showing it.
class TBalloonCatcher : public TTrayIconBackend {
 public:
  void AddOrModify(const WideString&) override {}
  void Remove() override {}
  // Only the last call is kept; a later call overwrites title, text and icon together.
  void ShowBalloon(const WideString& title, const WideString& text, uint32_t, TBalloonIcon icon) override {
    Title = title;
    Text = text;
    Icon = icon;
  }
  void HideBalloon() override {}
  WideString Title, Text;
  TBalloonIcon Icon = TBalloonIcon::None;
};

QString ToQt(const WideString& text) {
  // Converts UTF-16 code units as they are and turns CRLF into a single LF, so a label shows one
  // line break where the text has one.
  QString out = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return out;
}

std::unique_ptr<QWidget> MenuScreen(bool loggedIn, std::set<std::string> held) {
  // Written to the current user's registry before the TAppClass is made, because its constructor
  // reads the login flag to choose the menu layout; the value stays in the registry afterwards.
  WriteText(THive::CurrentUser, kAppKey, regname::kUserLogged, loggedIn ? "1" : "0");
  TSceneSystem system(std::move(held));
  TBalloonCatcher icon;
  TBWSettings settings;
  TAppClass app(system, icon, settings);
  auto menu = std::make_unique<QMenu>();
  menu->setObjectName(QStringLiteral("TrayMenu"));
  // The chosen command is ignored: the picture only shows the items.
  FillTrayMenu(*menu, app.Menu(), menu.get(), [](int) {});
  return menu;
}

// The balloon as the desktop's notification shows it: icon, title in bold, the text.
std::unique_ptr<QWidget> BalloonScreen(const char* message, uint32_t count) {
  TSceneSystem system({});
  TBalloonCatcher icon;
  TBWSettings settings;
  TAppClass app(system, icon, settings);
  // Start is needed first: TTrayIconW::ShowBalloon drops any balloon while the icon has not been
  // added.
  app.Start();
  app.HandleMessage(message, count);
  app.Stop();

  auto frame = std::make_unique<QFrame>();
  frame->setObjectName(QStringLiteral("TrayBalloon"));
  frame->setFrameShape(QFrame::StyledPanel);
  auto* layout = new QGridLayout(frame.get());
  auto* picture = new QLabel;
  // Only Warning gets the warning picture; Info and None both show the information picture.
  const QStyle::StandardPixmap kind =
      icon.Icon == TBalloonIcon::Warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation;
  picture->setPixmap(QApplication::style()->standardIcon(kind).pixmap(32, 32));
  auto* title = new QLabel(ToQt(icon.Title));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* text = new QLabel(ToQt(icon.Text));
  text->setWordWrap(true);
  text->setFixedWidth(290);
  // The fixed width with a minimum height taken from heightForWidth keeps wrapped text from being
  // clipped.
  text->setMinimumHeight(text->heightForWidth(290));
  // The picture spans both rows, beside the title and the text.
  layout->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(title, 0, 1);
  layout->addWidget(text, 1, 1);
  return frame;
}

}  // namespace

void AddTrayScreens(TScreenList& screens) {
  screens.Add("TrayMenu-loggedin", [] { return MenuScreen(true, {}); });
  // With the backup lock held, the menu shows Cancel Backup instead of Start Backup Now and greys
  // out Logout.
  screens.Add("TrayMenu-backuprunning", [] { return MenuScreen(true, {kMutexBackup}); });
  screens.Add("TrayMenu-restorerunning", [] { return MenuScreen(true, {kMutexRestore}); });
  screens.Add("TrayMenu-loggedout", [] { return MenuScreen(false, {}); });
  screens.Add("TrayBalloon-firstbackup", [] { return BalloonScreen(kMsgFirstBackupStarted, 0); });
  screens.Add("TrayBalloon-itemsadded", [] { return BalloonScreen(kMsgBackupItemsAdded, 12); });
  screens.Add("TrayBalloon-backuperrors", [] { return BalloonScreen(kMsgBackupEndedWithErrors, 0); });
}
