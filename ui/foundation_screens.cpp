/*
 * Registers a named factory for each shared window in a TScreenList: the plain main window, the
 * bubble, and four message boxes. The message boxes are filled with sample requests: a two-button
 * warning, a question with the tick box and a numbered link, a list of lines, and a box with no
 * button captions. Each factory builds a new window every time it is called.
 */
#include "ui/foundation_screens.h"

#include "core/translate.h"
#include "ui/bubble_window.h"
#include "ui/message_box_window.h"
#include "ui/plain_main_window.h"
#include "ui/screens.h"

namespace {

// Runs Setup before returning, so the screen shows the box at its laid-out size rather than at its
// design size.
std::unique_ptr<QWidget> Box(const TMessageBoxRequest& request) {
  auto box = std::make_unique<TFormMessageBox>();
  box->Setup(request);
  return box;
}

}  // namespace

void AddFoundationScreens(TScreenList& screens) {
  screens.Add("TFormPlainMain", [] { return std::make_unique<TFormPlainMain>(); });
  screens.Add("TFormMessageBox-warning", [] {
    TMessageBoxRequest r;
    r.heading = Translate("Warning", u"Warning!");
    r.text = Translate("BackupSetCommon", u"The backup service could not be reached.|Please check your connection and try again.");
    r.okCaption = Translate("Retry", u"Retry");
    r.cancelCaption = Translate("Cancel", u"Cancel");
    return Box(r);
  });
  screens.Add("TFormMessageBox-question-do-not-show-again", [] {
    TMessageBoxRequest r;
    r.heading = Translate("Caution", u"Alert!");
    // The link's target is a whole number, so following it closes the box with result 100 instead
    // of opening an address.
    r.text = u"Restoring will replace the files in the destination folder.<br>"
             u"<a href=\"100\">Change the restore options</a>";
    r.okCaption = Translate("OK", u"OK");
    r.cancelCaption = Translate("Cancel", u"Cancel");
    r.offerDoNotShowAgain = true;
    return Box(r);
  });
  screens.Add("TFormMessageBox-list", [] {
    TMessageBoxRequest r;
    r.heading = Translate("Warning", u"Warning!");
    r.text = u"Some files could not be backed up:";
    r.lines = {u"/home/ann/Documents/locked.odt", u"/home/ann/Pictures/2024/IMG_0001.jpg",
               u"/home/ann/Music/a very long folder name/that does not fit/track 01.flac"};
    // Lines alone stay hidden; the list appears only when showLines is set.
    r.showLines = true;
    r.okCaption = Translate("OK", u"OK");
    return Box(r);
  });
  // With both captions empty, Setup hides both buttons, leaving the close control and the numbered
  // link.
  screens.Add("TFormMessageBox-no-buttons", [] {
    TMessageBoxRequest r;
    r.heading = u"Brimstow";
    r.text = u"Only the window's close control or a <a href=\"7\">numbered link</a> ends this box.";
    return Box(r);
  });
  screens.Add("TFormBubble", [] { return std::make_unique<TFormBubble>(); });
}
