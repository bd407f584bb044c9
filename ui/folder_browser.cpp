/*
 * Provides the default folder chooser, a QFileDialog limited to folders. A global pointer lets
 * BrowseForFolder use an installed browser instead when one is set.
 */
#include "ui/folder_browser.h"

#include <QApplication>
#include <QFileDialog>

#include "core/files.h"
#include "ui/qt_text.h"

namespace {

class TQtFolderBrowser : public TFolderBrowser {
 public:
  bool Browse(const WideString& title, WideString& path, QWidget* owner) override {
    // Without an owner, the active window becomes the dialog's parent.
    QWidget* parent = owner ? owner : QApplication::activeWindow();
    QFileDialog dialog(parent, ToQString(title));
    // Qt's own dialog: the same on every desktop, and one our tests can drive.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!path.empty() && FolderExists(platform::WideToUtf8(path))) dialog.setDirectory(ToQString(path));
    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList chosen = dialog.selectedFiles();
    // `path` is written only after the choice is confirmed as an existing folder, so every false
    // return leaves it as it was.
    if (chosen.isEmpty()) return false;
    const WideString folder = ToWide(chosen.front());
    if (!FolderExists(platform::WideToUtf8(folder))) return false;
    path = folder;
    return true;
  }
};

TFolderBrowser* g_browser = nullptr;

}  // namespace

void SetFolderBrowser(TFolderBrowser* browser) { g_browser = browser; }

bool BrowseForFolder(const WideString& title, WideString& path, QWidget* owner) {
  // Created on first use and kept for the rest of the program.
  static TQtFolderBrowser qtBrowser;
  TFolderBrowser& browser = g_browser ? *g_browser : qtBrowser;
  return browser.Browse(title, path, owner);
}
