/*
 * Registers named screen builders with a TScreenList. Each builder is a lambda that builds one
 * login, sign-up or set-up window in a fixed state, with sample entries filled in, and returns it
 * as an owning pointer, so every call makes a fresh window. The shared pieces are built lazily in
 * function-local statics: a wizard host whose hooks do nothing, and a sample selection made of
 * sparse files under the home folder. The summary screens and the initial-backup notice bind to
 * that selection. A service address is stored before any builder is added.
 */
#include "ui/setup_screens.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/named_objects.h"
#include "core/settings.h"
#include "core/translate.h"
#include "selection/libraries.h"
#include "selection/path_macros.h"
#include "startup/service_address.h"
#include "ui/form_login.h"
#include "ui/form_setup_wizard.h"
#include "ui/qt_text.h"
#include "ui/screens.h"
#include "ui/signup_new_dlg.h"

namespace {

// The page forms of the wizard shown alone: the login form's wizard texts need a host.
class TScreenWizardHost : public TLoginWizardHost {
 public:
  // Every hook does nothing and Terminating reports false, so a form built for a picture never
  // closes, finishes or stops waiting on its own.
  void LoginDone() override {}
  void SetAlreadyHoldsFiles() override {}
  void CancelWizard() override {}
  bool Terminating() override { return false; }
};

// Static, so the address handed to every wizard-mode login form stays valid for as long as the
// program runs.
TScreenWizardHost& Host() {
  static TScreenWizardHost host;
  return host;
}

// A selection with realistic figures: a folder of photos and documents (sparse files).
TLibraries& SampleSelection() {
  // Built on the first call only; later calls return the same set. A screen that changes
  // Checkable, ShowSelected or Wizard on it therefore leaves those values for the next screen that
  // binds it. The bundle summary sets only Wizard, so it shows whatever the other two were last
  // set to.
  static std::unique_ptr<TLibraries> set = [] {
    auto libraries = std::make_unique<TLibraries>(false);
    libraries->LoadDefinitions();
    // Without HOME the folder goes under /tmp.
    const char* home = std::getenv("HOME");
    const std::string root = std::string(home ? home : "/tmp") + "/Family photos";
    // Repeated runs reuse the folder: create_directories does nothing when it already exists, and
    // throws if it cannot be made.
    std::filesystem::create_directories(root);
    const struct {
      const char* name;
      std::uintmax_t size;
    } files[] = {{"Wedding.jpg", 6291456}, {"Beach.jpg", 4718592}, {"Birthday.mov", 314572800}, {"Album.pdf", 8388608}};
    for (const auto& f : files) {
      const std::string path = root + "/" + f.name;
      // Append mode creates an empty file without truncating an existing one. resize_file then
      // sets the length without writing data: 6291456 bytes gives a 6 MiB photo and 314572800
      // gives a 300 MiB film. A failed resize is swallowed through the error_code overload and
      // leaves the file at its old size.
      std::ofstream(path, std::ios::app).close();
      std::error_code ignored;
      std::filesystem::resize_file(path, f.size, ignored);
    }
    // If the loaded definitions hold no custom library, the selection stays as loaded.
    if (TLibrary* custom = libraries->FindById(kLibraryCustom)) {
      // As the selection dialog adds a folder: the library's row is ticked and counts it.
      custom->AddFolderItem(platform::Utf8ToWide(root), kScanSizes, true);
      custom->State = TSelectionState::All;
    }
    // Recounted after the folder is added, so the totals the summaries print include its four
    // files.
    libraries->RecountAll();
    return libraries;
  }();
  return *set;
}

// Only wizard-mode forms get the shared host; the others get no host at all.
std::unique_ptr<QWidget> LoginForm(bool wizard, bool bundle, int page) {
  auto form = std::make_unique<TFormLogin>(nullptr, wizard ? &Host() : nullptr, bundle);
  form->ShowPage(page);
  return form;
}

}  // namespace

void AddSetupScreens(TScreenList& screens) {
  // The pictures show a set-up whose service is chosen: where nobody chose one, the set-up
  // windows would open the service question over themselves (pictured on its own below).
  if (ServiceAddressAskedFirst()) StoreServiceAddress(CurrentServiceAddress());
  screens.Add("TFormLogin-login", [] {
    auto form = LoginForm(false, false, TFormLogin::kPageLogin);
    static_cast<TFormLogin*>(form.get())->SetCredentials(u"anna.berg@example.com", u"secret words");
    return form;
  });
  screens.Add("TFormLogin-login-error", [] {
    auto form = LoginForm(false, false, TFormLogin::kPageLogin);
    auto* login = static_cast<TFormLogin*>(form.get());
    login->SetCredentials(u"anna.berg@example.com", u"wrong");
    login->ShowError(u"Invalid login or password.<BR>Did you <a href=\"x\">forget your password</a>?");
    return form;
  });
  screens.Add("TFormLogin-signup-invalid", [] {
    auto form = LoginForm(false, false, TFormLogin::kPageSignUp);
    auto* login = static_cast<TFormLogin*>(form.get());
    login->EditEmail->setText(QStringLiteral("anna.berg@example.com"));
    login->EditNewPassword->setText(QStringLiteral("abc"));
    login->EditConfirm->setText(QStringLiteral("abc"));
    login->CheckAgree->setChecked(true);
    login->MainButtonClicked();  // the checks fail before anything is sent
    return form;
  });
  screens.Add("TFormLogin-wizard-signup", [] { return LoginForm(true, false, TFormLogin::kPageSignUp); });
  screens.Add("TFormLogin-wizard-login-bundle", [] {
    auto form = LoginForm(true, true, TFormLogin::kPageLogin);
    static_cast<TFormLogin*>(form.get())->SetCredentials(u"anna.berg@example.com", u"secret words");
    return form;
  });
  screens.Add("TFormSetupBackup-summary", [] {
    auto page = std::make_unique<TFormSetupBackup>();
    TLibraries& set = SampleSelection();
    // This summary shows plain rows, without check boxes, and not limited to the selected items.
    set.Checkable = false;
    set.ShowSelected = false;
    set.Wizard = true;
    page->Binding->Bind(set);
    page->LabelFiles->setText(ToQString(SelectedTotalsText(set)));
    return std::unique_ptr<QWidget>(std::move(page));
  });
  screens.Add("TFormSetupBackup-summary-bundle", [] {
    // Unlike the plain summary, this one leaves Checkable and ShowSelected at whatever the shared
    // set last held.
    auto page = std::make_unique<TFormSetupBackup>(nullptr, true);
    TLibraries& set = SampleSelection();
    set.Wizard = true;
    page->Binding->Bind(set);
    page->LabelFiles->setText(ToQString(SelectedTotalsText(set)));
    return std::unique_ptr<QWidget>(std::move(page));
  });
  screens.Add("TFormSetupBackup-summary-nothing-chosen", [] {
    // A new user's folders hold nothing yet: "Start Backup >" waits for a choice.
    auto page = std::make_unique<TFormSetupBackup>();
    // A separate static set, so the empty totals never pick up the sample folder.
    static TLibraries empty(false);
    empty.LoadDefinitions();
    empty.RecountAll();
    empty.Wizard = true;
    page->Binding->Bind(empty);
    page->LabelFiles->setText(ToQString(SelectedTotalsText(empty)));
    // The disabled button and the swapped labels are set directly on the page, giving the state
    // the comment above describes.
    page->ButtonNext->setEnabled(false);
    page->LabelImportant->hide();
    page->LabelNothing->show();
    return std::unique_ptr<QWidget>(std::move(page));
  });
  screens.Add("TFormSetupFinish", [] { return std::make_unique<TFormSetupFinish>(); });
  screens.Add("TFormSetupFinish-no-tray", [] {
    auto page = std::make_unique<TFormSetupFinish>();
    page->ShowWithoutTray();
    return std::unique_ptr<QWidget>(std::move(page));
  });
  screens.Add("TFormServiceAddress", [] { return std::make_unique<TFormServiceAddress>(); });
  screens.Add("TFormServiceAddress-problem", [] {
    auto dialog = std::make_unique<TFormServiceAddress>();
    dialog->EditAddress->setText(QStringLiteral("backup.example.org:8410"));
    // The problem text for TServiceAddressProblem::Scheme is shown beside an address written
    // without a scheme.
    dialog->LabelProblem->setText(ToQString(ServiceAddressProblemText(TServiceAddressProblem::Scheme)));
    dialog->LabelProblem->show();
    return std::unique_ptr<QWidget>(std::move(dialog));
  });
  screens.Add("TFormLogin-unreachable", [] {
    auto form = LoginForm(true, false, TFormLogin::kPageSignUp);
    auto* login = static_cast<TFormLogin*>(form.get());
    login->EditEmail->setText(QStringLiteral("anna.berg@example.com"));
    // The error text is built as for a refused connection to the current address; no network call
    // is made.
    login->ShowError(UnreachableServiceText(CurrentServiceAddress(), "connection refused"));
    return form;
  });
  screens.Add("TSmallWaitForm", [] { return std::make_unique<TSmallWaitForm>(nullptr); });
  screens.Add("TFormLoginIgnore", [] { return std::make_unique<TFormLoginIgnore>(); });
  screens.Add("TFormLoginPrompt", [] {
    auto prompt = std::make_unique<TFormLoginPrompt>();
    prompt->setWindowTitle(QStringLiteral("Proxy Authentication"));
    prompt->LabelText->setText(QStringLiteral("The proxy server proxy.example.com:3128 asks for a user name and password."));
    prompt->EditUser->setText(QStringLiteral("anna"));
    prompt->EditPassword->setText(QStringLiteral("secret"));
    return prompt;
  });
  // The page value indexes names directly, so the three page constants must be 0, 1 and 2 in this
  // order for each screen to get its own name.
  for (int page : {TSignUpNewDlg::kPageSignUp, TSignUpNewDlg::kPageLogin, TSignUpNewDlg::kPageThankYou}) {
    static const char* const names[] = {"TSignUpNewDlg-page0-signup", "TSignUpNewDlg-page1-login",
                                        "TSignUpNewDlg-page2-thankyou"};
    screens.Add(names[page], [page] {
      // The pictures hold no lock: the dialog only passes it on when a set-up completes.
      static TMutex unused("BW.Screens");
      // The thank-you flag is true only for the thank-you picture, matching how the constructor
      // picks its first page.
      auto dialog = std::make_unique<TSignUpNewDlg>(unused, ParseCommandLine({}), nullptr, page == TSignUpNewDlg::kPageThankYou);
      dialog->ShowPage(page);
      if (page == TSignUpNewDlg::kPageSignUp) dialog->EditSignUpEmail->setText(QStringLiteral("anna.berg@example.com"));
      if (page == TSignUpNewDlg::kPageLogin) {
        dialog->EditLoginEmail->setText(QStringLiteral("anna.berg@example.com"));
        dialog->EditLoginPassword->setText(QStringLiteral("secret words"));
      }
      return dialog;
    });
  }
  screens.Add("TInitBackupDlg", [] {
    auto notice = std::make_unique<TInitBackupDlg>();
    notice->Bind(SampleSelection());
    return notice;
  });
}
