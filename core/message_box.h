#pragma once
// The one way the system asks or tells the user something, and the policy that keeps a hidden
// scheduled or reminder run from blocking on a question. How the box looks is the front end's
// business: it installs a presenter (the Qt window, a terminal prompt); without one nothing can
// be asked and every box counts as not shown.

#include <functional>
#include <string>
#include <vector>

#include "platform/text.h"

struct TMessageBoxRequest {
  WideString heading;
  WideString text;           // simple HTML: line breaks and links
  WideString okCaption;      // empty hides the button (result 1)
  WideString cancelCaption;  // empty hides the button (result 2, also the close control)
  std::vector<WideString> lines;
  bool showLines = false;
  bool offerDoNotShowAgain = false;
};

struct TMessageBoxAnswer {
  int result = 0;  // 1 OK, 2 cancel/close, or the number of a numeric link
  bool doNotShowAgain = false;
};

class TMessageBoxPresenter {
 public:
  virtual ~TMessageBoxPresenter() = default;
  // Brings the main window (or an open set-up dialog) to the front before a box is shown.
  virtual void BringMainWindowUp() {}
  // Shows the box modally on the window thread and returns how it was closed.
  virtual TMessageBoxAnswer Present(const TMessageBoxRequest& request) = 0;
};

void SetMessageBoxPresenter(TMessageBoxPresenter* presenter);

// What the silent-run policy needs to know about this run: the program's first argument and
// whether its main window is visible.
void SetRunSwitch(const std::string& firstArgument);
void SetMainWindowVisibleQuery(std::function<bool()> isVisible);
// The first argument given to SetRunSwitch, exactly as written.
std::string RunSwitch();

bool IsSilentRun();

// `text` made safe to place into a box's text, which is simple HTML: "&", "<", ">" and quotes
// become entities, so a value from outside (a file name, an error or a service's text)
// cannot add markup or links.
WideString HtmlEscape(const WideString& text);

// Returns 1 OK, 2 cancel or close, a numeric link's number, `suppressedResult` when the
// do-not-show-again value is set, and 0 when no box was shown (silent run, empty text, no
// presenter). Never throws.
int ShowMessageBox(const WideString& heading, const WideString& text, const WideString& okCaption,
                   int suppressedResult, const std::vector<WideString>* lines,
                   const std::string& doNotShowAgainName, const WideString& cancelCaption);
