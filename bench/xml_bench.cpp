// Parse speed of the XML reader on a 20 MB service-like answer (a backup contents listing:
// nested folders of file records with attributes and text), against pugixml in the same run.
// Prints the best and median of several repetitions and the ratio TXML/pugixml.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/xml.h"

#if __has_include(<pugixml.hpp>)
#include <pugixml.hpp>
// Gates the comparison in main: without the header only TXML's own times are printed.
#define BW_HAVE_PUGIXML 1
#endif

namespace {

// The generator appends whole top-level folders until the text reaches this size, so the answer
// overshoots it by up to one folder's records.
constexpr size_t kTargetBytes = 20u * 1024 * 1024;
// With seven sorted times the median printed is index 7/2 = 3, the fourth.
constexpr int kRepetitions = 7;

// Deterministic generator so runs compare.
struct Lcg {
  // Fixed seed, so every run builds the same text.
  unsigned long long state = 0x9E3779B97F4A7C15ull;
  unsigned Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the state's top 31 bits, since the low bits of such a generator repeat with short
    // periods.
    return static_cast<unsigned>(state >> 33);
  }
};

// Each top-level folder holds three subfolders of 5 to 14 file records, each with attributes,
// escaped entities and two child elements, so the parser meets nesting, attributes, text and
// entity decoding throughout.
std::string MakeAnswer() {
  Lcg rng;
  std::string out;
  out.reserve(kTargetBytes + 4096);
  out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
  out += "<GetBackupContentsResult Status=\"OK\" Token=\"8f14e45fceea167a5a36dedd4bea2543\">\r\n";
  out += " <ApiMsg Type=\"0\"><Msg>Welcome back &amp; happy backing up</Msg></ApiMsg>\r\n";
  int folder = 0;
  while (out.size() < kTargetBytes) {
    out += " <Folder Id=\"" + std::to_string(folder) + "\" Path=\"%MYDOCUMENTS%\\Projects\\folder" +
           std::to_string(folder) + "\" Attrs=\"D\">\r\n";
    for (int sub = 0; sub < 3; ++sub) {
      out += "  <Folder Id=\"" + std::to_string(folder) + "." + std::to_string(sub) + "\" Name=\"sub" +
             std::to_string(sub) + "\">\r\n";
      const int files = 5 + static_cast<int>(rng.Next() % 10);
      for (int f = 0; f < files; ++f) {
        const unsigned size = rng.Next();
        char md5[33];
        // Each Next value is below 2^31, so it fits in eight hex digits: 32 characters plus the
        // terminator fill the 33-byte buffer exactly.
        std::snprintf(md5, sizeof md5, "%08x%08x%08x%08x", rng.Next(), rng.Next(), rng.Next(), rng.Next());
        out += "   <File Name=\"report " + std::to_string(f) + " &amp; notes.docx\" Size=\"" + std::to_string(size) +
               "\" MD5=\"" + md5 +
               "\" CDate=\"20240115 9:30:12\" MDate=\"20240302 17:05:44\" Attrs=\"A\">"
               "<Comment>Revision " + std::to_string(f) + " &lt;final&gt;</Comment><Versions>" +
               std::to_string(rng.Next() % 20) + "</Versions></File>\r\n";
      }
      out += "  </Folder>\r\n";
    }
    out += " </Folder>\r\n";
    ++folder;
  }
  out += "</GetBackupContentsResult>\r\n";
  return out;
}

using Clock = std::chrono::steady_clock;

// Returns the times sorted ascending, so front() is the best run and [size/2] the median.
template <typename F>
std::vector<double> TimeRuns(F&& run) {
  std::vector<double> ms;
  for (int i = 0; i < kRepetitions; ++i) {
    const auto start = Clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

// Counts every tag's children with an explicit stack instead of recursion, so the root itself is
// not counted and deep nesting cannot overflow the call stack.
size_t CountElements(const TXMLTag* root) {
  size_t count = 0;
  std::vector<const TXMLTag*> stack{root};
  while (!stack.empty()) {
    const TXMLTag* t = stack.back();
    stack.pop_back();
    count += static_cast<size_t>(t->ChildCount());
    for (int i = 0; i < t->ChildCount(); ++i) stack.push_back(t->ChildAt(i));
  }
  return count;
}

}  // namespace

int main() {
  const std::string text = MakeAnswer();
  std::printf("answer: %.1f MB\n", static_cast<double>(text.size()) / (1024.0 * 1024.0));

  {
    // Untimed parse that shows the generated text was read fully: an element count and the number
    // of parse errors.
    TXML xml;
    xml.LoadFromString(text);
    std::printf("elements: %zu, parse errors: %zu\n", CountElements(xml.Root()), xml.Errors().size());
  }

  // Each run parses a fresh copy of the text and frees the tree, on both sides: LoadFromString
  // keeps its own copy, and pugixml's load_buffer copies the text before parsing in place.
  const std::vector<double> txml = TimeRuns([&] {
    TXML xml;
    xml.LoadFromString(text);
  });
  std::printf("TXML    parse: best %8.1f ms  median %8.1f ms\n", txml.front(), txml[txml.size() / 2]);

  // Parsed once outside the timing, so each timed run measures only BuildText on the same tree.
  TXML built;
  built.LoadFromString(text);
  const std::vector<double> build = TimeRuns([&] { built.BuildText(); });
  std::printf("TXML    build: best %8.1f ms  median %8.1f ms  (%zu bytes)\n", build.front(), build[build.size() / 2],
              built.Text().size());

#ifdef BW_HAVE_PUGIXML
  const std::vector<double> pugi = TimeRuns([&] {
    pugi::xml_document doc;
    // A failure is reported inside the timed run, so a broken parse also shows up in its time.
    pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size());
    if (!result) std::printf("pugixml: %s\n", result.description());
  });
  std::printf("pugixml parse: best %8.1f ms  median %8.1f ms\n", pugi.front(), pugi[pugi.size() / 2]);
  // Above 1 means TXML is slower; both the best and the median ratio are printed so one lucky run
  // does not decide it.
  std::printf("ratio TXML/pugixml parse time: %.2f (best)  %.2f (median)  goal <= 3\n", txml.front() / pugi.front(),
              txml[txml.size() / 2] / pugi[pugi.size() / 2]);
#else
  std::printf("pugixml not found: no ratio\n");
#endif
  return 0;
}
