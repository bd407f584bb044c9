#pragma once
// The system's message box (TFormMessageBox) and the presenter that shows it for
// ShowMessageBox (core/message_box.h). The heading, the text (simple HTML: line breaks and
// links), the captions and the list are set by code; only the tick box's caption comes from
// its key. A link whose target is a whole number closes the box with that number; any other
// link is a web address, opened through OpenWebAddress while the box stays open.

#include <QDialog>

#include <functional>

#include "core/message_box.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class TFormMessageBox : public QDialog {
 public:
  explicit TFormMessageBox(QWidget* parent = nullptr);

  // Fills the box from `request` and lays it out.
  void Setup(const TMessageBoxRequest& request);
  bool DoNotShowAgainTicked() const;

  // How a web link is opened (tests record it); by default OpenWebAddress.
  void SetWebOpener(std::function<void(const std::string& url)> opener) { web_opener_ = std::move(opener); }

  QLabel* LabelCaption() const { return caption_; }
  QLabel* LabelText() const { return text_; }
  QPlainTextEdit* MemoLines() const { return lines_; }
  QCheckBox* CheckDoNotShowAgain() const { return check_; }
  QPushButton* ButtonOK() const { return ok_; }
  QPushButton* ButtonCancel() const { return cancel_; }

  // Client size at design, and the parts of the height around the text.
  static constexpr int kClientWidth = 514;
  static constexpr int kTextWidth = 479;
  static constexpr int kPanelHeight = 51;

 protected:
  void reject() override;  // Escape and the window's close control: result 2

 private:
  void LinkActivated(const QString& target);
  void Relayout();

  QLabel* caption_;
  QLabel* text_;
  QPlainTextEdit* lines_;
  QWidget* panel_;
  QCheckBox* check_;
  QPushButton* ok_;
  QPushButton* cancel_;
  std::function<void(const std::string&)> web_opener_;
};

// The Qt presenter: shows TFormMessageBox modally on the GUI thread (from a worker through
// the dispatcher), centred on the main window when it is visible, else on the screen.
class TQtMessageBoxPresenter : public TMessageBoxPresenter {
 public:
  // `mainWindow` returns the main window (may be null); `bringUp` is its "BWShowMain" reaction.
  TQtMessageBoxPresenter(std::function<QWidget*()> mainWindow, std::function<void()> bringUp);
  void BringMainWindowUp() override;
  TMessageBoxAnswer Present(const TMessageBoxRequest& request) override;

 private:
  std::function<QWidget*()> main_window_;
  std::function<void()> bring_up_;
};
