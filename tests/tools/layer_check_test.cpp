// The layer check itself: on a small tree with its own table it reports exactly the includes
// that break the table (a higher layer, an OS header outside the seam, Qt outside the windows,
// an undeclared library, a folder the table does not name) and passes a clean tree.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/fakes/hermetic_env.h"

namespace fs = std::filesystem;

namespace {

// Parent folders are created first, so any path in the test tree can be written in one call. The
// text becomes the whole file.
void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Code is the checker's exit status, or -1 when it did not exit normally. Out holds its combined
// output.
struct TCheck {
  int Code = -1;
  std::string Out;
};

// Runs the checker named by BW_LAYER_CHECK through the shell with the tree root as its argument.
// Both output streams go to report.txt in that root, which is then read back whole.
TCheck RunCheck(const fs::path& root) {
  const std::string out = (root / "report.txt").string();
  const std::string command = std::string(BW_LAYER_CHECK) + " " + root.string() + " > " + out + " 2>&1";
  TCheck check;
  const int status = std::system(command.c_str());
  // WEXITSTATUS is only meaningful when WIFEXITED holds, e.g. not after the checker was killed by
  // a signal.
  check.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out);
  check.Out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return check;
}

// As the tests use it, each line names a folder or file pattern, the layers it may include, and
// extras such as posix, lib:curl/ and qt. The tray/qt_* line lets matching tray files use Qt while
// other tray files may not.
const char* const kTable =
    "# test table\n"
    "platform          posix\n"
    "core   platform\n"
    "support  core   lib:curl/\n"
    "ui     support  qt\n"
    "tray   ui\n"
    "tray/qt_*  ui   qt\n";

// The first pass must exit 0, even though files under tests/ and build/ include headers the table
// would forbid elsewhere.
TEST(LayerCheck, ReportsEveryIncludeTheTableForbidsAndPassesACleanTree) {
  const fs::path root = bwtest::MakeTempDir("layers");
  Write(root / "tools/layers.txt", kTable);
  Write(root / "platform/file.cpp", "#include <unistd.h>\n#include \"platform/file.h\"\n");
  Write(root / "core/a.cpp", "#include \"core/a.h\"\n#include \"platform/file.h\"\n#include <vector>\n#include <stdio.h>\n");
  Write(root / "support/http.cpp", "#include <curl/curl.h>\n#include \"core/a.h\"\n#include \"platform/file.h\"\n");
  Write(root / "ui/window.cpp", "#include <QWidget>\n#include \"support/http.h\"\n");
  Write(root / "tray/qt_icon.cpp", "#include <QSystemTrayIcon>\n");
  Write(root / "tests/core/a_test.cpp", "#include <sys/wait.h>\n#include \"ui/window.h\"\n");
  Write(root / "build/CMakeCache.txt", "");
  Write(root / "build/gen/x.cpp", "#include <unistd.h>\n");
  const TCheck clean = RunCheck(root);
  EXPECT_EQ(clean.Code, 0) << clean.Out;

  Write(root / "core/b.cpp", "#include \"support/http.h\"\n  #  include <sys/stat.h>\n#include <QString>\n");
  Write(root / "support/tls.cpp", "#include <openssl/ssl.h>\n");
  Write(root / "tray/scheduler.cpp", "#include <QTimer>\n#include \"ui/window.h\"\n");
  Write(root / "photos/graph.cpp", "#include \"core/a.h\"\n");
  const TCheck broken = RunCheck(root);
  EXPECT_EQ(broken.Code, 1) << broken.Out;
  for (const char* expected : {"core/b.cpp:1: includes \"support/http.h\" of the layer support",
                               "core/b.cpp:2: includes the system header <sys/stat.h>",
                               "core/b.cpp:3: includes the Qt header <QString>",
                               "support/tls.cpp:1: includes the system header <openssl/ssl.h>",
                               "tray/scheduler.cpp:1: includes the Qt header <QTimer>",
                               "photos/: a source folder the layer table does not name"}) {
    EXPECT_NE(broken.Out.find(expected), std::string::npos) << expected << "\n" << broken.Out;
  }
  // Allowed lines of the broken files are not reported.
  EXPECT_EQ(broken.Out.find("tray/scheduler.cpp:2"), std::string::npos) << broken.Out;
  EXPECT_EQ(broken.Out.find("tests/"), std::string::npos) << broken.Out;
  EXPECT_EQ(broken.Out.find("build/"), std::string::npos) << broken.Out;
}

// A table naming an unknown layer must exit with 2, separate from the 1 used for forbidden
// includes.
TEST(LayerCheck, ABrokenTableIsAnErrorOfItsOwn) {
  const fs::path root = bwtest::MakeTempDir("layers");
  Write(root / "tools/layers.txt", "core  nowhere\n");
  Write(root / "core/a.cpp", "#include <vector>\n");
  const TCheck check = RunCheck(root);
  EXPECT_EQ(check.Code, 2) << check.Out;
  EXPECT_NE(check.Out.find("unknown layer nowhere"), std::string::npos) << check.Out;
}

}  // namespace
