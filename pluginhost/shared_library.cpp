#include "pluginhost/shared_library.h"

#include <dlfcn.h>

bool TSharedLibrary::Load(const std::string& path) {
  Unload();
  if (path.empty()) return false;
  // A name without a slash would be looked up along the library path, not in our folder.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  FHandle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  return FHandle != nullptr;
}

void TSharedLibrary::Unload() {
  if (FHandle) ::dlclose(FHandle);
  FHandle = nullptr;
}

void* TSharedLibrary::Symbol(const char* name) const {
  return FHandle ? ::dlsym(FHandle, name) : nullptr;
}
