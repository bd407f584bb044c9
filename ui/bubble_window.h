#pragma once
// The reminder bubble (TFormBubble): a small always-on-top window near the lower right corner
// of the screen, shown when BW is started with "/BUBBLE" and backups are not switched on. Its
// button starts BW with "/BACKUP /WAIT", which takes over once this run has ended.

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QAbstractButton;

class TFormBubble : public QDialog {
 public:
  explicit TFormBubble(QWidget* parent = nullptr);

  // How the backup is started (tests record it); by default StartBW.
  void SetBackupStarter(std::function<void(const std::vector<std::string>& args)> starter) {
    starter_ = std::move(starter);
  }
  // Places the window at the lower right of the primary screen (25 px from the right, 50 px
  // from the bottom of the whole screen).
  void PlaceOnScreen();

  QLabel* LabelHeader() const { return header_; }
  QLabel* LabelHeaderInfo() const { return header_info_; }
  QLabel* LabelDescHeader() const { return desc_header_; }
  QLabel* LabelDescInfo() const { return desc_info_; }
  QAbstractButton* ButtonBubble() const { return button_; }
  QAbstractButton* ButtonCloseYellow() const { return close_; }

  static constexpr int kWidth = 301;
  static constexpr int kHeight = 240;

 protected:
  void done(int result) override;
  void mousePressEvent(class QMouseEvent* event) override;

 private:
  QLabel* header_;
  QLabel* header_info_;
  QLabel* desc_header_;
  QLabel* desc_info_;
  QAbstractButton* button_;
  QAbstractButton* close_;
  std::function<void(const std::vector<std::string>&)> starter_;
};

// Shows the bubble modally and returns when it is closed.
void ShowReminderBubble();
