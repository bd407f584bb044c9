#pragma once
// The pictures of the windows for reviewers (scripts/screens DIR): every window and page, in
// each state worth seeing, rendered offscreen with the real texts to DIR/<name>.png. The name
// is the window's class and its state, e.g. "TFormMessageBox-warning".
//
// Each window's file offers a function that adds its screens (AddMessageBoxScreens, ...);
// app/bwscreens_main.cpp calls them all.

#include <QWidget>

#include "ui/bw_application.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TScreen {
  std::string Name;
  // Builds the window in the state to show, not yet shown; the renderer shows and grabs it.
  std::function<std::unique_ptr<QWidget>()> Make;
};

class TScreenList {
 public:
  void Add(const std::string& name, std::function<std::unique_ptr<QWidget>()> make);
  const std::vector<TScreen>& Items() const { return items_; }

 private:
  std::vector<TScreen> items_;
};

// The command line of the picture programs: DIR [--look default|dark|large-font] [--only NAME]...
// The look is the reference look to render in (ApplyReferenceLook); with --only, just the screens
// whose names begin with one of the NAMEs are rendered.
struct TScreenOptions {
  std::string Dir;
  TReferenceLook Look = TReferenceLook::Default;
  std::vector<std::string> Only;
};
// False, with the usage on standard error, when the arguments are not that.
bool ParseScreenOptions(int argc, char** argv, const char* program, TScreenOptions& options);

// Shows each screen, lets it lay itself out and paint, and saves it as DIR/<name>.png. Returns
// the number of pictures that could not be written (0 = all written); says each one on stdout.
int RenderScreens(const TScreenList& screens, const TScreenOptions& options);
