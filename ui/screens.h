#pragma once
// The pictures of the windows for reviewers (scripts/screens DIR): every window and page, in
// each state worth seeing, rendered offscreen with the real texts to DIR/<name>.png. The name
// is the window's class and its state, e.g. "TFormMessageBox-warning".
//
// Each window's file offers a function that adds its screens (AddMessageBoxScreens, ...);
// app/bwscreens_main.cpp calls them all.

#include <QWidget>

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

// Shows each screen, lets it lay itself out and paint, and saves it as DIR/<name>.png. Returns
// the number of pictures that could not be written (0 = all written); says each one on stdout.
int RenderScreens(const TScreenList& screens, const std::string& dir);
