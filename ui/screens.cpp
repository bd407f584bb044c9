/*
 * Reads the command line of the picture programs and renders each registered screen to a PNG file.
 * TScreenList only collects name and factory pairs in the order they are added. ParseScreenOptions
 * fills TScreenOptions. RenderScreens then walks the list in that order, skips names that match no
 * --only prefix, and builds, shows, settles, grabs and saves each window, counting every one it
 * could not write.
 */
#include "ui/screens.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <cstring>

void TScreenList::Add(const std::string& name, std::function<std::unique_ptr<QWidget>()> make) {
  items_.push_back(TScreen{name, std::move(make)});
}

// The first argument not starting with "--" becomes Dir. A second such argument, an unknown look,
// or an option with no value after it clears Dir and stops parsing, so the usage check below
// reports it. Example: "out --only TForm" gives Dir "out" and Only {"TForm"}, while "out extra"
// gives false.
bool ParseScreenOptions(int argc, char** argv, const char* program, TScreenOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "--look" or "--only" as the last argument has no value and falls through to the error
    // branch.
    const bool hasValue = i + 1 < argc;
    if (arg == "--look" && hasValue) {
      const std::string look = argv[++i];
      if (look == "default") {
        options.Look = TReferenceLook::Default;
      } else if (look == "dark") {
        options.Look = TReferenceLook::Dark;
      } else if (look == "large-font") {
        options.Look = TReferenceLook::LargeFont;
      } else {
        options.Dir.clear();
        break;
      }
    } else if (arg == "--only" && hasValue) {
      options.Only.push_back(argv[++i]);
    } else if (options.Dir.empty() && arg.rfind("--", 0) != 0) {
      options.Dir = arg;
    } else {
      options.Dir.clear();
      break;
    }
  }
  if (options.Dir.empty()) {
    std::fprintf(stderr, "usage: %s DIR [--look default|dark|large-font] [--only NAME]...\n", program);
    return false;
  }
  return true;
}

namespace {

// A prefix match: "TFormMessageBox" keeps "TFormMessageBox-warning". An empty Only keeps every
// screen.
bool Wanted(const std::string& name, const std::vector<std::string>& only) {
  if (only.empty()) return true;
  for (const std::string& prefix : only) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

int RenderScreens(const TScreenList& screens, const TScreenOptions& options) {
  int failed = 0;
  const std::string& dir = options.Dir;
  // Creates the folder and any missing parents. If that fails, each save below fails and is
  // counted.
  QDir().mkpath(QString::fromStdString(dir));
  for (const TScreen& screen : screens.Items()) {
    if (!Wanted(screen.Name, options.Only)) continue;
    const QString file = QDir(QString::fromStdString(dir)).filePath(QString::fromStdString(screen.Name) + ".png");
    std::unique_ptr<QWidget> window;
    // A factory that throws is reported under its screen's name; the window stays null and is
    // counted as failed.
    try {
      window = screen.Make();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", screen.Name.c_str(), e.what());
    }
    if (!window) {
      ++failed;
      continue;
    }
    window->show();
    // Layouts settle over a few rounds of posted events (size hints, then geometry).
    for (int round = 0; round < 5; ++round) QApplication::processEvents();
    // On success the written path goes to stdout, so a caller can collect the files.
    if (window->grab().save(file, "PNG")) {
      std::printf("%s\n", file.toStdString().c_str());
    } else {
      std::fprintf(stderr, "cannot write %s\n", file.toStdString().c_str());
      ++failed;
    }
    // Hidden after its picture, so it does not lie under the next window; the unique_ptr destroys
    // it at the end of the iteration.
    window->hide();
  }
  return failed;
}
