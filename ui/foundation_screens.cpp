#include "ui/foundation_screens.h"

#include "ui/plain_main_window.h"
#include "ui/screens.h"

void AddFoundationScreens(TScreenList& screens) {
  screens.Add("TFormPlainMain", [] { return std::make_unique<TFormPlainMain>(); });
}
