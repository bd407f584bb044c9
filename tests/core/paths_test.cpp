/*
 * Table-driven tests for the path helpers. Each case goes through CheckTable, so one input and one
 * expected text check both the std::string and the WideString overload of a helper. BOTH turns a
 * helper name into the pair of lambdas that CheckTable takes. The cases pin down the edges: '/' is
 * the only separator, an empty path gives empty results, and neither a leading dot nor a dot in a
 * folder name counts as an extension.
 */
#include "core/paths.h"

#include <gtest/gtest.h>

namespace {

// One table row: the path passed to the helper and the text it must return, both as UTF-8. The
// wide check converts both with Utf8ToWide.
struct Case {
  const char* input;
  const char* expected;
};

// Every helper must give the same answer for the UTF-8 and the UTF-16 form of a path.
template <typename Narrow, typename Wide>
void CheckTable(const char* what, Narrow narrow, Wide wide, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(narrow(std::string(c.input)), c.expected) << what << "(\"" << c.input << "\")";
    EXPECT_EQ(wide(platform::Utf8ToWide(c.input)), platform::Utf8ToWide(c.expected))
        << what << "(u\"" << c.input << "\")";
  }
}

// An overloaded name cannot be passed as a value. Each lambda fixes its argument type, so the
// compiler picks the matching overload inside it. The macro expands to two arguments, filling both
// the Narrow and the Wide parameter.
#define BOTH(fn) \
  [](const std::string& s) { return fn(s); }, [](const WideString& s) { return fn(s); }

}  // namespace

TEST(Paths, FileNameAndFolderParts) {
  CheckTable("ExtractFileName", BOTH(ExtractFileName),
             {{"/home/a/b.txt", "b.txt"},
              {"/home/a/", ""},
              {"b.txt", "b.txt"},
              {"/", ""},
              {"", ""},
              {"C:\\x\\y.txt", "C:\\x\\y.txt"},  // a backslash is an ordinary character here
              {"/m\xC3\xBCsik/\xE2\x82\xAC.mp3", "\xE2\x82\xAC.mp3"}});
  CheckTable("ExtractFilePath", BOTH(ExtractFilePath),
             {{"/home/a/b.txt", "/home/a/"},
              {"/home/a/", "/home/a/"},
              {"/b", "/"},
              {"/", "/"},
              {"b.txt", "b.txt"},  // no separator: the whole text
              {"", ""},
              {"rel/dir/f", "rel/dir/"}});
}

TEST(Paths, TrailingSeparators) {
  CheckTable("IncludeTrailingSeparator", BOTH(IncludeTrailingSeparator),
             {{"/a", "/a/"}, {"/a/", "/a/"}, {"/", "/"}, {"", ""}, {"a b", "a b/"}});
  // A run of trailing separators is removed whole, so "/a//" gives "/a". A path made only of
  // separators keeps one, so "//" gives "/".
  CheckTable("ExcludeTrailingSeparator", BOTH(ExcludeTrailingSeparator),
             {{"/a/", "/a"}, {"/a", "/a"}, {"/a//", "/a"}, {"/", "/"}, {"//", "/"}, {"", ""}});
}

TEST(Paths, TrimBlanksRemovesOnlySpaces) {
  // Only the space character is trimmed. A tab or newline stays and also stops the trimming, so "
  // \n x" loses just its first space.
  CheckTable("TrimBlanks", BOTH(TrimBlanks),
             {{"  a b  ", "a b"},
              {"\ta\t", "\ta\t"},
              {" \n x", "\n x"},
              {"   ", ""},
              {"", ""},
              {"x", "x"}});
}

TEST(Paths, ExtensionsAndTheirReplacement) {
  CheckTable("ExtractFileExt", BOTH(ExtractFileExt),
             {{"/p/BW", ""},
              {"/p/a.so", ".so"},
              {"/p/a.tar.gz", ".gz"},
              {"/p.d/BW", ""},  // a dot in a folder name is no extension
              {"/p/.profile", ""},
              {"/p/..", ""},
              {"/p/a.", "."},
              {"Update.cab", ".cab"}});
  // Only the last extension is replaced, so "a.b.c" gives "a.b.new". A name with no extension gets
  // one appended, and a name that only starts with a dot counts as having none.
  CheckTable("ChangeFileExt(.new)", [](const std::string& s) { return ChangeFileExt(s, ".new"); },
             [](const WideString& s) { return ChangeFileExt(s, u".new"); },
             {{"/opt/bw/BW", "/opt/bw/BW.new"},
              {"/opt/bw/socialphotos.so", "/opt/bw/socialphotos.new"},
              {"/opt/b.w/BWTray", "/opt/b.w/BWTray.new"},
              {".hidden", ".hidden.new"},
              {"a.b.c", "a.b.new"}});
}
