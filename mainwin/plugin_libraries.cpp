/*
 * Implements the plug-in start-up access over the window's TLibraries. Each call looks up the
 * library whose id matches the plug-in name without letter case and does nothing when none does.
 */
#include "mainwin/plugin_libraries.h"

#include <cstdint>

#include "core/strings.h"
#include "selection/libraries.h"

namespace {

// Returns the first match in index order, as a pointer into the set.
TLibrary* Find(TLibraries& libraries, const WideString& id) {
  // Plug-in names and library ids match without letter case, as the loader compares them.
  const std::string wanted = platform::WideToUtf8(id);
  for (int i = 0; i < libraries.Count(); ++i) {
    if (EqualsNoCase(libraries.Item(i).Id, wanted)) return &libraries.Item(i);
  }
  return nullptr;
}

}  // namespace

bool TLibrariesPluginAccess::LibrarySelected(const WideString& id) {
  const TLibrary* library = Find(libraries_, id);
  return library && library->State != TSelectionState::None;
}

void TLibrariesPluginAccess::DeselectLibrary(const WideString& id) {
  TLibrary* library = Find(libraries_, id);
  if (!library) return;
  library->State = TSelectionState::None;
  // State and paths are both cleared before the save, so the saved selection keeps nothing of this
  // library.
  library->SelectedPaths.clear();
  libraries_.SaveSelection();
}

void TLibrariesPluginAccess::SetPluginTotals(const WideString& id, int32_t count, int64_t size) {
  TLibrary* library = Find(libraries_, id);
  if (!library) return;
  // The 64-bit size goes over as two 32-bit halves: 0x100000005 gives low 5 and high 1; going
  // through uint64_t keeps the bits of a negative size.
  const uint64_t bits = static_cast<uint64_t>(size);
  library->SetPluginTotals(count, static_cast<int32_t>(static_cast<uint32_t>(bits)),
                           static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}
