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

// The contents of the named section of an ELF file (64- or 32-bit, this machine's byte order),
// read as data: nothing of the file is loaded or run, and every offset and size is checked
// against the file, so a truncated, damaged or hostile file is simply not found. False when
// the file is not such a file or the section is missing or lies outside the file.
bool ReadElfSection(const std::string& path, const std::string& section, std::string& contents);
