#include "ui/screens.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cstdio>

void TScreenList::Add(const std::string& name, std::function<std::unique_ptr<QWidget>()> make) {
  items_.push_back(TScreen{name, std::move(make)});
}

int RenderScreens(const TScreenList& screens, const std::string& dir) {
  int failed = 0;
  QDir().mkpath(QString::fromStdString(dir));
  for (const TScreen& screen : screens.Items()) {
    const QString file = QDir(QString::fromStdString(dir)).filePath(QString::fromStdString(screen.Name) + ".png");
    std::unique_ptr<QWidget> window;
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
    if (window->grab().save(file, "PNG")) {
      std::printf("%s\n", file.toStdString().c_str());
    } else {
      std::fprintf(stderr, "cannot write %s\n", file.toStdString().c_str());
      ++failed;
    }
    window->hide();
  }
  return failed;
}
