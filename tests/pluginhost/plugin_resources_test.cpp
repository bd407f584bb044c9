/*
 * Tests the plug-in resource block and the checks built on it. SampleSet's strings, named data and
 * file version are encoded and decoded back, then the encoded block is cut and patched to prove
 * that decoding refuses damage. A built test plug-in is read for the same block. IsPluginFile is
 * run against plug-ins, ordinary libraries, noise and truncated or patched ELF headers,
 * LoadPluginBitmap against a real icon and broken copies of it, and ParsePluginVersion and
 * HostVersionAllows against tables of text and numbers. Patched is the one tool for every
 * corruption: it writes a number over a few bytes of a copy.
 */
#include "pluginhost/plugin_resources.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pluginhost/plugin_abi.h"
#include "pluginhost/plugin_bitmap.h"
#include "pluginhost/plugin_resource_format.h"
#include "pluginhost/plugin_version.h"
#include "tests/pluginhost/plugin_test_support.h"

using plugintest::Built;
using plugintest::ReadFile;
using plugintest::WriteFile;

namespace {

// A set touching each kind of content: three strings with sparse ids, text and binary data, an
// empty entry and a file version.
TPluginResourceSet SampleSet() {
  TPluginResourceSet set;
  set.Strings[1] = "FCB";
  set.Strings[2] = "1.0.0.27";
  set.Strings[698] = "BWPlugin";
  set.Data["DATA"] = "<library id=\"FCB\"/>";
  // The length-5 constructor keeps the embedded NUL; a plain literal would stop there and lose the
  // 0x01 and 0xFF bytes.
  set.Data["LIBIMG"] = std::string("BM\0\x01\xFF", 5);
  // An empty value must come back as a present but empty entry, not as a missing name.
  set.Data["EMPTYSETTINGS"] = "";
  // 65535 is the largest value a component can hold, so a narrowing or sign error in any field
  // would show.
  set.FileVersion = std::array<uint16_t, 4>{1, 0, 65535, 27};
  return set;
}

// Overwrites `width` bytes of a copy of the file at `offset` with the native-order `value`.
std::string Patched(const std::string& bytes, size_t offset, uint64_t value, size_t width) {
  std::string out = bytes;
  // Copies the first `width` bytes of `value`; on a little-endian host these are its low-order
  // bytes, so width 4 with 0xFFFFFFFF sets a 32-bit field to all ones. offset + width must stay
  // inside `bytes`.
  std::memcpy(out.data() + offset, &value, width);
  return out;
}

}  // namespace

TEST(PluginResourceFormat, RoundTripsStringsDataAndFileVersion) {
  const TPluginResourceSet set = SampleSet();
  TPluginResourceSet back;
  // ASSERT rather than EXPECT, so the field comparisons below never run against a half-filled set.
  ASSERT_TRUE(DecodePluginResources(EncodePluginResources(set), back));
  EXPECT_EQ(back.Strings, set.Strings);
  EXPECT_EQ(back.Data, set.Data);
  EXPECT_EQ(back.FileVersion, set.FileVersion);

  // Names are found without regard to letter case, as resource names are.
  TPluginResourceSet lower;
  lower.Data["libimg"] = "x";
  ASSERT_TRUE(DecodePluginResources(EncodePluginResources(lower), back));
  EXPECT_EQ(back.Data.count("LIBIMG"), 1u);
}

TEST(PluginResourceFormat, IgnoresSectionPaddingButRefusesEveryDamagedBlock) {
  const std::string block = EncodePluginResources(SampleSet());
  TPluginResourceSet back;
  // Zero bytes after the block, as a section may carry for alignment, are tolerated.
  EXPECT_TRUE(DecodePluginResources(block + std::string(24, '\0'), back));

  // Every proper prefix, from the empty string up to one byte short, must fail, so no length check
  // can be skipped.
  for (size_t length = 0; length < block.size(); ++length)
    EXPECT_FALSE(DecodePluginResources(block.substr(0, length), back)) << "cut at " << length;

  std::string badMagic = block;
  badMagic[0] = 'X';
  EXPECT_FALSE(DecodePluginResources(badMagic, back));
  // A block length beyond the data, entry counts and lengths beyond the block.
  EXPECT_FALSE(DecodePluginResources(Patched(block, 8, block.size() + 1, 4), back));
  EXPECT_FALSE(DecodePluginResources(Patched(block, 12, 0xFFFFFFFFu, 4), back));
  EXPECT_FALSE(DecodePluginResources(Patched(block, 16 + 8, 0xFFFFFFF0u, 4), back));
  // Bytes inside the block that belong to no entry.
  std::string extra = Patched(block + "zz", 8, block.size() + 2, 4);
  EXPECT_FALSE(DecodePluginResources(extra, back));
}

TEST(PluginResources, ReadsTheBuildStepsSectionFromThePlugInFile) {
  TPluginResourceSet resources;
  ASSERT_TRUE(ReadPluginResources(Built("testplugin"), resources));
  // The numbered strings come back under the ids the plug-in ABI names; the version string must
  // equal the host's own version text.
  EXPECT_EQ(resources.Strings.at(BW_PLUGIN_STRING_NAME), "TEST");
  EXPECT_EQ(resources.Strings.at(BW_PLUGIN_STRING_VERSION), HostFileVersionText());
  EXPECT_EQ(resources.Strings.at(BW_PLUGIN_STRING_MARKER), "BWPlugin");
  const std::string source = std::string(BWTEST_SOURCE_DIR) + "/tests/fakes/test_plugin/";
  EXPECT_EQ(resources.Data.at("DATA"), ReadFile(source + "data.xml"));
  EXPECT_EQ(resources.Data.at("LIBIMG"), ReadFile(source + "libimg.bmp"));
  EXPECT_EQ(resources.Data.at("EMPTYSETTINGS"), ReadFile(source + "emptysettings.xml"));
  TPluginVersion version;
  ASSERT_TRUE(ParsePluginVersion(HostFileVersionText(), version));
  ASSERT_TRUE(resources.FileVersion.has_value());
  // FileVersion holds four numbers, compared one by one with the parsed host version.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ((*resources.FileVersion)[i], version[i]);
}

TEST(IsPluginFile, TellsPlugInsFromOtherFiles) {
  const std::string folder = bwtest::MakeTempDir("files");
  // A fixed seed makes the 64 KiB of noise the same on every run.
  std::mt19937 random(7);
  std::string noise(64 * 1024, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  WriteFile(folder + "/noise.so", noise);
  WriteFile(folder + "/empty.so", "");
  // The literal is split because a hex escape takes every following hex digit: "\x7fELF" would
  // read E and F into the escape.
  WriteFile(folder + "/elfmagic.so", "\x7f" "ELF");
  std::string self(4096, '\0');
  // readlink writes no terminating NUL and returns the length, so the buffer is cut to n
  // afterwards.
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size());
  ASSERT_GT(n, 0);
  self.resize(static_cast<size_t>(n));

  const struct {
    std::string path;
    bool plugin;
  } cases[] = {
      {Built("testplugin"), true},
      {Built("v28"), true},           // too new to load, but still a plug-in file
      {Built("norestoreinfo"), true}, // the same: the marker alone decides
      {Built("plainlib"), false},     // every export, but no resources
      {Built("nomarker"), false},
      {Built("wrongmarker"), false},  // the marker is compared exactly
      {self, false},                  // an executable of this machine
      {folder + "/noise.so", false},
      {folder + "/empty.so", false},
      {folder + "/elfmagic.so", false},
      {folder, false},
      {folder + "/missing.so", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPluginFile(c.path), c.plugin) << c.path;
}

TEST(IsPluginFile, RunsNoCodeOfTheFile) {
  plugintest::TPluginScript script;
  const std::string copy = plugintest::PluginsFolderWith({"testplugin"}) + "/testplugin.so";
  // The copy lives in a fresh folder, so nothing else in the process has loaded it.
  ASSERT_TRUE(IsPluginFile(copy));
  // RTLD_NOLOAD returns null unless the file is already loaded, so a null here shows that
  // IsPluginFile did not dlopen it.
  EXPECT_EQ(dlopen(copy.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_TRUE(script.Log().empty());  // the plug-in's constructor would have written "loaded"
}

TEST(IsPluginFile, SurvivesTruncatedAndDamagedHeaders) {
  const std::string plugin = ReadFile(Built("testplugin"));
  ASSERT_GT(plugin.size(), sizeof(Elf64_Ehdr));
  const std::string folder = bwtest::MakeTempDir("damaged");
  const std::string path = folder + "/damaged.so";

  Elf64_Ehdr header;
  // The intact header supplies e_shoff, e_shnum and e_shentsize for the cut lengths and the
  // per-section loop below.
  std::memcpy(&header, plugin.data(), sizeof header);
  // The section table sits at the end of the file: any cut loses it or part of it.
  for (size_t length : {size_t{0}, size_t{4}, size_t{16}, sizeof header - 1, sizeof header,
                        plugin.size() / 2, static_cast<size_t>(header.e_shoff),
                        plugin.size() - 1}) {
    // The lengths cover an empty file, partial identification bytes, one short of a full header,
    // exactly a header, and one short of the whole file.
    WriteFile(path, plugin.substr(0, length));
    EXPECT_FALSE(IsPluginFile(path)) << "cut at " << length;
  }

  const struct {
    const char* what;
    size_t offset;
    uint64_t value;
    size_t width;
  } damages[] = {
      {"huge section table offset", offsetof(Elf64_Ehdr, e_shoff), 0xFFFFFFFFFFFFFF00ull, 8},
      {"section table past the end", offsetof(Elf64_Ehdr, e_shoff), plugin.size() - 8, 8},
      {"too many sections", offsetof(Elf64_Ehdr, e_shnum), 0xFEFF, 2},
      {"entry size too small", offsetof(Elf64_Ehdr, e_shentsize), 8, 2},
      {"name table index out of range", offsetof(Elf64_Ehdr, e_shstrndx), 0xFEFF, 2},
      {"not a shared object", offsetof(Elf64_Ehdr, e_type), ET_REL, 2},
      {"another byte order", EI_DATA, ELFDATA2MSB, 1},
      {"unknown class", EI_CLASS, 7, 1},
  };
  // Each damage is applied to a fresh copy of the intact file, so only one field is wrong at a
  // time.
  for (const auto& d : damages) {
    WriteFile(path, Patched(plugin, d.offset, d.value, d.width));
    EXPECT_FALSE(IsPluginFile(path)) << d.what;
  }

  // Every section header in turn pointing its data far outside the file.
  for (uint16_t i = 1; i < header.e_shnum; ++i) {
    // Section i's header starts e_shoff + i * e_shentsize bytes into the file; index 0 is skipped
    // because the loop starts at 1.
    const size_t at = header.e_shoff + size_t{i} * header.e_shentsize;
    // Offset and size both become 0x7FFFFFFFFFFF, so their sum is far beyond the file yet does not
    // wrap a 64-bit value.
    std::string bytes = Patched(plugin, at + offsetof(Elf64_Shdr, sh_offset), 0x7FFFFFFFFFFFull, 8);
    bytes = Patched(bytes, at + offsetof(Elf64_Shdr, sh_size), 0x7FFFFFFFFFFFull, 8);
    WriteFile(path, bytes);
    IsPluginFile(path);  // must simply answer; which section it was decides the answer
  }
  WriteFile(path, plugin);
  // Writing the original bytes last shows the same path still passes, so the failures above came
  // from the damage.
  EXPECT_TRUE(IsPluginFile(path));  // the undamaged copy still is one
}

TEST(PluginBitmap, AcceptsTheIconAndRefusesBrokenBitmaps) {
  const std::string icon =
      ReadFile(std::string(BWTEST_SOURCE_DIR) + "/tests/fakes/test_plugin/libimg.bmp");
  TPluginBitmap bitmap;
  // The icon is a 16 by 16, 32-bit bitmap; the patch offsets below rely on its standard BMP header
  // layout.
  ASSERT_TRUE(LoadPluginBitmap(icon, bitmap));
  EXPECT_EQ(bitmap.Width, 16);
  EXPECT_EQ(bitmap.Height, 16);
  EXPECT_EQ(bitmap.BitCount, 32);
  // Bytes keeps the whole file, headers included, not just the pixels.
  EXPECT_EQ(bitmap.Bytes, icon);

  // The patch offsets follow the BMP headers: 10 is the pixel data offset, 14 the info header
  // size, 18 the width, 22 the height, 26 the planes and 28 the bits per pixel. 54 bytes is the
  // 14-byte file header plus a 40-byte info header.
  const struct {
    const char* what;
    std::string bytes;
  } broken[] = {
      {"empty", ""},
      {"no signature", "XY" + icon.substr(2)},
      {"pixels cut off", icon.substr(0, icon.size() - 1)},
      {"headers only", icon.substr(0, 54)},
      {"pixel offset past the end", Patched(icon, 10, 0x7FFFFFFF, 4)},
      {"unknown info header", Patched(icon, 14, 20, 4)},
      {"bit depth 7", Patched(icon, 28, 7, 2)},
      {"two planes", Patched(icon, 26, 2, 2)},
      {"zero width", Patched(icon, 18, 0, 4)},
      {"huge height", Patched(icon, 22, 0x7FFFFFFF, 4)},
  };
  for (const auto& b : broken) EXPECT_FALSE(LoadPluginBitmap(b.bytes, bitmap)) << b.what;
}

TEST(PluginVersion, ParsesFourNumbersAndComparesThemInOrder) {
  const struct {
    const char* text;
    bool ok;
    TPluginVersion version;
  } parses[] = {
      {"1.0.0.27", true, {1, 0, 0, 27}},
      {"  1 . 2 .3. 4  ", true, {1, 2, 3, 4}},
      {"1.0.0", false, {1, 0, 0, 0}},
      {"1.0.0.", false, {1, 0, 0, 0}},
      {"", false, {0, 0, 0, 0}},
      {"1.x.0.5", true, {1, 0, 0, 5}},        // not a number counts 0
      {"1..0.5", true, {1, 0, 0, 5}},
      {"1.0.0.27.9", true, {1, 0, 0, 27}},    // only four are taken
      {"1.0.0.99999999999", true, {1, 0, 0, 0xFFFFFFFFu}},  // too large stays large
      {"1.0.0.-1", true, {1, 0, 0, 0}},
  };
  for (const auto& p : parses) {
    TPluginVersion version;
    EXPECT_EQ(ParsePluginVersion(p.text, version), p.ok) << p.text;
    // The version is checked even when parsing fails; the numbers read before the failure stay in
    // it, as "1.0.0" leaves {1, 0, 0, 0}.
    EXPECT_EQ(version, p.version) << p.text;
  }

  const TPluginVersion host{1, 0, 0, 27};
  const struct {
    TPluginVersion plugin;
    bool allowed;
  } compares[] = {
      {{1, 0, 0, 27}, true},  {{1, 0, 0, 28}, false}, {{1, 0, 0, 9}, true},
      {{0, 9, 9, 99}, true},  {{1, 0, 1, 0}, false},  {{2, 0, 0, 0}, false},
      {{1, 0, 0, 0xFFFFFFFFu}, false},
  };
  for (const auto& c : compares)
    EXPECT_EQ(HostVersionAllows(host, c.plugin), c.allowed) << FormatPluginVersion(c.plugin);
}

TEST(PluginVersion, HostVersionIsTheProjectsVersion) {
  TPluginVersion version;
  ASSERT_TRUE(ParsePluginVersion(HostFileVersionText(), version));
  // HostFileVersion and its text must agree both ways: parsing the text gives the numbers, and
  // formatting the numbers gives the text.
  EXPECT_EQ(HostFileVersion(), version);
  EXPECT_EQ(FormatPluginVersion(version), HostFileVersionText());
}
