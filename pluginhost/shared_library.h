#pragma once
// A shared library loaded as code, unloaded when the object goes. Symbols are bound at load
// (a library with an unresolvable reference fails to load rather than failing in a later call)
// and stay private to the library, so two plug-ins never see each other's names.

#include <string>

class TSharedLibrary {
 public:
  TSharedLibrary() = default;
  ~TSharedLibrary() { Unload(); }
  TSharedLibrary(const TSharedLibrary&) = delete;
  TSharedLibrary& operator=(const TSharedLibrary&) = delete;

  // Loads the file at `path` (never searched for along the library path). False on failure.
  bool Load(const std::string& path);
  void Unload();
  bool Loaded() const { return FHandle != nullptr; }
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;

 private:
  void* FHandle = nullptr;
};
