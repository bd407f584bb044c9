#pragma once
// Choosing a folder ("Browse..."): Qt's own folder dialog, folders only, titled as asked, owned
// by the given window, opening at the current path when it exists; it confirms only an existing
// folder. The dialogs go through BrowseForFolder, so tests install a scripted browser.

#include "platform/text.h"

class QWidget;

class TFolderBrowser {
 public:
  virtual ~TFolderBrowser() = default;
  // True and `path` set to the chosen folder when confirmed; `path` untouched otherwise.
  virtual bool Browse(const WideString& title, WideString& path, QWidget* owner) = 0;
};

// Installs the browser the dialogs use (not owned); null puts Qt's dialog back.
void SetFolderBrowser(TFolderBrowser* browser);

bool BrowseForFolder(const WideString& title, WideString& path, QWidget* owner);
