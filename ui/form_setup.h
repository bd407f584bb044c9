#pragma once
// The frame every set-up page shares (TFormSetup, "FormSetup"): a header on the page colour
// with a title, a description and the logo, the page's client panel, and a bar with "Cancel" and the main
// button. A page built on it is shown alone as a dialog, or its MainPanel is moved into the
// setup wizard, which then owns what the user sees while the page keeps its handlers.
// A run started with "/BUNDLE" shows "Cancel" on the right, beside the main button.

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QPushButton;

class TFormSetup : public QDialog {
 public:
  explicit TFormSetup(QWidget* parent = nullptr, bool bundle = false);

  static constexpr int kClientWidth = 523;
  static constexpr int kClientHeight = 360;
  static constexpr int kHeaderHeight = 62;
  static constexpr int kBarHeight = 52;

  QWidget* MainPanel = nullptr;
  QWidget* PanelHeader = nullptr;
  QLabel* LabelHeader = nullptr;
  QLabel* LabelDesc = nullptr;
  QLabel* ImageLogo = nullptr;
  QWidget* PanelClient = nullptr;
  QWidget* PanelBar = nullptr;
  QPushButton* ButtonCancel = nullptr;
  QPushButton* ButtonNext = nullptr;

  // Hides the header; the client panel then starts at the top.
  void HideHeader();
  // Places "Cancel" and the main button (after a width change of either).
  void PlaceButtons();
  bool Bundle() const { return bundle_; }

 protected:
  // Ends a page's construction: the page, built at the design's measures, grows as a whole with
  // the font (ScaleDesign), and measures given afterwards go through Design().
  void FinishBuild();
  int Design(int pixels) const;

 private:
  bool bundle_;
  bool scaled_ = false;
};

// The pictures of the set-up windows: the program's own when it has one by that name,
// otherwise simple art drawn at that size ("LOGO_SETUP", "FINISH_LEFT", "FINISH_TRAY",
// "INITBACKUP", "LOGO_PNG", "YELLOWBTN", "YELLOWBTN_HOT", "YELLOWBTN_DOWN").
QPixmap SetupPicture(const char* name, int width, int height);

// Opens a configured page (FORGOT_URL, TERMS_URL, PRIVACY_URL) in the browser; tests replace
// the opener to see what would have been opened.
void OpenSetupPage(const std::string& configuredAddress);
void SetSetupPageOpener(std::function<void(const std::string&)> opener);

// The account links of the login and sign-up windows: "FORGOT", "TERMS" and "PRIVACY" open
// their configured page; false for any other target, which the window handles itself.
bool OpenAccountLink(const QString& target);
