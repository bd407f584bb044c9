#pragma once
// The program's own pictures (ui/pictures/, built in as Qt resources) by their names, and the
// two picture controls the windows are made of: a picture box and a picture button.
//
// Pictures: "LOGO"; the buttons "BUTTON", "DOWN_BUTTON", "GREEN_BUTTON" (each with "_HOT" under
// the mouse and "_DOWN" pressed) and "GREENBUTTON_DISABLED"; the main window's tabs "TAB",
// "TAB_HOT", "TAB_ACTIVE"; the rules "LINE", "HORZ_LINE", "VERT_LINE"; the wait picture
// "PROGRESS"; the library icons "LIB_DOCS", "LIB_MUSIC", "LIB_PICS", "LIB_VIDEOS",
// "LIB_FAVORITES", "LIB_CONTACTS", "LIB_CUSTOM" and the restore tree's "FOLDER" and "FILE";
// the bubble's "BUBBLE_YELLOW" and "CLOSE_YELLOW" (with "_HOT" and "_DOWN"). A name without
// a picture gives a null pixmap.

#include <QColor>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

QPixmap Picture(const char* name);

// A picture stretched over the box.
class TPictureBox : public QWidget {
 public:
  TPictureBox(QWidget* parent, const char* picture);
  const QPixmap& Pixmap() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
};

// A button drawn with pictures: `base` when idle, base + "_HOT" under the mouse, base +
// "_DOWN" while pressed, the disabled picture (when named; otherwise the idle one, faded) when
// disabled, and the checked picture (when named) while checked. Each is stretched between
// fixed edge margins, so one picture serves every width; the caption is drawn on top, and a
// dotted frame inside the face while the button has the keyboard focus.
// It stays a QPushButton: clicks, shortcuts, default buttons and tests see an ordinary button.
class TPictureButton : public QPushButton {
 public:
  TPictureButton(const QString& text, QWidget* parent, const char* base, const char* disabled = nullptr,
                 const char* checked = nullptr);
  // The caption's colour (white unless set) and its colour while disabled.
  void SetTextColors(const QColor& normal, const QColor& disabled);
  // The edges kept unstretched (4 pixels on each side unless set).
  void SetEdge(int pixels) { edge_ = pixels; }

  // The face a paint would draw now: "idle", "hot", "down", "disabled" or "checked".
  const char* FaceName() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  const QPixmap& Face() const;

  QPixmap idle_;
  QPixmap hot_;
  QPixmap down_;
  QPixmap disabled_;
  QPixmap checked_;
  QColor text_ = Qt::white;
  QColor disabled_text_ = QColor(235, 235, 235);
  int edge_ = 4;
};
