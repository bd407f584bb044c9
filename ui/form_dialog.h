#pragma once
// The frame every selection and restore dialog shares (TFormDialog): titled with the product's
// name, on the page colour (white in a light palette), a large title at 40,23 with a divider
// under it, the dialog's own controls in the body, and a 51-pixel button panel at the bottom.
// Measures grow with the font, and a dialog grows where its contents need more room. It opens centred on the main window, or on
// the screen when the main window is hidden (a backup set chosen before the window shows).
//
// Results are our modal results (mainwin/dialog_rules.h): Escape and the close control give
// kModalCancel, never Qt's 0, because the restore job reads 2 as "stop".
//
// TChoiceArea is the framed, clickable choice of the conflict and backup-set dialogs: the area
// under the mouse is highlighted (looked at every 100 ms while the dialog is active).

#include <QDialog>
#include <QFrame>
#include <QTimer>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

class TFormDialog : public QDialog {
 public:
  // `owner`: the main window (may be null). A resizable dialog keeps `minimum` as its least size.
  TFormDialog(QWidget* owner, const char* objectName, const QString& title, QSize clientSize,
              bool resizable = false, QSize minimum = QSize());

  QLabel* LabelTitle() const { return title_; }
  QWidget* Body() const { return body_; }
  QWidget* ButtonPanel() const { return panel_; }

  // A button in the bottom panel, right-aligned in the order added; a `result` other than 0
  // closes the dialog with it.
  QPushButton* AddButton(const char* name, const QString& text, int result, bool isDefault = false);
  // Text-less space at the panel's left (a tick box or a link goes there).
  void AddPanelWidget(QWidget* widget);

  // Translates the dialog through its keys and fits it to its contents; call once its
  // controls exist.
  void FinishBuild();
  // The designed size (grown with the font) unless the contents need more: a text that does not
  // wrap widens the dialog, wrapped texts make it taller. Again after the contents changed.
  void FitToContents();
  // A dialog of two designed sizes (the missing drive's, with and without its list) switches here.
  void SetDesignSize(QSize size);

  // Where the dialog opens: centred on the owner when it is visible, else on the screen.
  void PlaceCentred();

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  QWidget* owner_;
  bool resizable_;
  QSize design_size_;
  QSize design_minimum_;
  QLabel* title_;
  QWidget* body_;
  QWidget* panel_;
  bool placed_ = false;
};

class TChoiceArea : public QFrame {
 public:
  explicit TChoiceArea(QWidget* parent, const char* name);
  void SetHighlighted(bool on);
  bool Highlighted() const { return highlighted_; }
  std::function<void()> OnClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool highlighted_ = false;
};

// Highlights the area under the mouse every 100 ms while `dialog` is the active window.
class TChoiceHighlighter : public QObject {
 public:
  TChoiceHighlighter(QWidget* dialog, std::vector<TChoiceArea*> areas);
  // One look at `globalPos` (public so tests can move a mouse the offscreen screen has none of).
  void Update(const QPoint& globalPos, bool active);

 private:
  QWidget* dialog_;
  std::vector<TChoiceArea*> areas_;
  QTimer timer_;
};
