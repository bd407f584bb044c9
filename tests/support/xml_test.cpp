/*
 * Checks a lenient XML reader and writer and the element tree it builds. Dump and DumpDocument
 * flatten a tree into one line, so table-driven cases can compare whole trees. LoadFromString
 * parses text into elements under an unnamed Root(), records messages in Errors() and keeps the
 * loaded text in Text(). BuildText replaces that text with a fixed CRLF layout, and the round-trip
 * tests write a tree, read it back, and compare dumps and rewritten text. Further tests pin down
 * the escape tables, the search cursor, ownership on detach, deep and random input, and saving to
 * disk.
 */
#include "support/xml.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/hermetic_env.h"
#include "tests/fakes/test_files.h"

namespace {

using bwtest::ReadFile;

// A compact picture of a subtree: name, [attr=value]..., "value" (C"value" for CDATA),
// {children}. Enough to compare whole trees in one line of a table.
void Dump(const TXMLTag* tag, std::string& out) {
  // Attributes appear in stored order, so duplicates and their order show in the picture.
  out += tag->Name;
  for (const TXMLAttrib& a : tag->Attributes) out += "[" + a.Name + "=" + a.Value + "]";
  // The value is printed only when non-empty, so an element whose CDATA section was empty dumps as
  // its bare name. The C prefix is what tells a CDATA text from plain text in the tables, e.g.
  // rC"y".
  if (!tag->Value.empty()) out += (tag->CData ? "C\"" : "\"") + tag->Value + "\"";
  // Recursion goes one call deeper per level, which is why the million-level test walks its tree
  // with a loop instead of dumping it.
  if (tag->ChildCount() > 0) {
    out += "{";
    for (int i = 0; i < tag->ChildCount(); ++i) {
      if (i) out += ",";
      Dump(tag->ChildAt(i), out);
    }
    out += "}";
  }
}

// Root itself is skipped, and top-level elements are joined by commas. A declaration followed by r
// therefore reads "xml[...],r", and an empty document gives "".
std::string DumpDocument(const TXML& xml) {
  std::string out;
  for (int i = 0; i < xml.Root()->ChildCount(); ++i) {
    if (i) out += ",";
    Dump(xml.Root()->ChildAt(i), out);
  }
  return out;
}

// Holds a label printed on failure, the input text, its expected dump, and the error messages
// expected in order.
struct ParseCase {
  const char* what;
  std::string text;
  std::string tree;
  std::vector<std::string> errors;
};

// Each case is checked three ways: the tree, the exact error list, and that loading leaves Text()
// equal to the input.
TEST(XmlParse, ReadsDocumentsWithTheirQuirks) {
  const std::vector<ParseCase> cases = {
      {"nested elements and attributes", "<r a=\"1\"><b>x</b><c d=\"2\"/></r>", "r[a=1]{b\"x\",c[d=2]}", {}},
      {"text after a child is dropped", "<r>head<a/>tail</r>", "r\"head\"{a}", {}},
      {"no text before the child leaves the value empty", "<r><a/>tail</r>", "r{a}", {}},
      {"text is trimmed of blanks and line breaks, then decoded", "<r>\r\n\t x &amp; y \t\r\n</r>", "r\"x & y\"", {}},
      {"all control bytes count as blanks when trimming", std::string("<r>\x01x\x1f</r>"), "r\"x\"", {}},
      {"double-quoted attribute values may hold > and /", "<r><a b=\"x>/y\" c=\"2\"/></r>", "r{a[b=x>/y][c=2]}", {}},
      {"single quotes end parsing, element kept without the attribute",
       "<r><a b='x'>t</a><z/></r>", "r{a}", {}},
      {"an unquoted value runs on to the next double quotes",
       "<r><a x=1/><b y=\"2\"/></r>", "r{a[x=2]}", {}},
      {"blanks around = are no part of the attribute name", "<a b = \"1\"/>", "a[b=1]", {}},
      {"a repeated attribute is kept twice", "<a x=\"1\" X=\"2\"/>", "a[x=1][X=2]", {}},
      {"attribute names and values are decoded", "<a x&amp;y=\"&lt;&quot;&#65;\"/>", "a[x&y=<\"A]", {}},
      {"CR and LF after a name are skipped", "<r\r\nx=\"1\"\r\n/>", "r[x=1]", {}},
      {"tab and LF do not end a name", "<a\tb/>", "a\tb", {}},
      {"XML declaration is an element with attributes",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<r/>", "xml[version=1.0][encoding=UTF-8],r", {}},
      {"a comment is a declaration element", "<!-- hello world --><r/>", "--,r", {}},
      {"words of a comment that look like attributes are attributes", "<!-- a=\"1\" --><r/>", "--[a=1],r", {}},
      {"a document type is a declaration with no content", "<!DOCTYPE html><r>x</r>", "DOCTYPE,r\"x\"", {}},
      {"declarations inside elements are children", "<r><?pi x=\"1\"?><a/></r>", "r{pi[x=1],a}", {}},
      {"CDATA is kept raw and flagged", "<r><![CDATA[<b>&amp; ]]></r>", "rC\"<b>&amp; \"", {}},
      {"the last CDATA section wins", "<r><![CDATA[x]]><![CDATA[y]]></r>", "rC\"y\"", {}},
      {"CDATA beats text before it", "<r>text<![CDATA[x]]></r>", "rC\"x\"", {}},
      {"an empty CDATA section leaves an empty value, not its markup", "<r><![CDATA[]]></r>", "r", {}},
      {"an unterminated CDATA section ends parsing", "<r><a/><![CDATA[abc", "r{a}", {}},
      {"mismatched end tag closes the open element and the parent closes normally",
       "<r><a>1</b><c/></r>",
       "r{a\"1\",c}",
       {"Invalid End Tag \"b\" shoud be \"a\""}},
      {"end tag names compare with letter case", "<r><a></A></r>", "r{a}", {"Invalid End Tag \"A\" shoud be \"a\""}},
      {"a stray end tag at the top closes the document", "</x><r/>", "", {"Invalid End Tag \"x\" shoud be \"\""}},
      {"a blank inside an end tag is harmless", "<r><a>1</a ><b/></r>", "r{a\"1\",b}", {}},
      {"text ending inside open elements keeps them, no error", "<r><a><b>1</b>", "r{a{b\"1\"}}", {}},
      {"text ending in a text run drops it", "<r>abc", "r", {}},
      {"text ending right after <", "<r><", "r", {}},
      {"text ending inside a name", "<r><abc", "r", {}},
      {"text ending inside a tag keeps the element", "<r><a x=\"1\" ", "r{a[x=1]}", {}},
      {"text ending inside an attribute value", "<r><a x=\"1", "r{a}", {}},
      {"an empty document", "", "", {}},
      {"plain text only", "no markup at all", "", {}},
      {"an element without a name", "<>x</>", "\"x\"", {}},
      {"UTF-8 passes unchanged", "<r n=\"\xc3\xa9\">\xd1\x80\xe2\x82\xac</r>", "r[n=\xc3\xa9]\"\xd1\x80\xe2\x82\xac\"", {}},
  };
  for (const ParseCase& c : cases) {
    // A fresh reader per case keeps trees and errors from one case out of the next.
    TXML xml;
    xml.LoadFromString(c.text);
    EXPECT_EQ(DumpDocument(xml), c.tree) << c.what;
    EXPECT_EQ(xml.Errors(), c.errors) << c.what;
    // Only BuildText replaces the text; loading keeps the source as given.
    EXPECT_EQ(xml.Text(), c.text) << c.what;
  }
}

// Every parsed element points to its container, and the container Root has no parent.
TEST(XmlParse, EveryElementKnowsItsParent) {
  TXML xml;
  xml.LoadFromString("<r><a><b/></a><c/></r>");
  TXMLTag* r = xml.Root()->ChildAt(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Parent(), xml.Root());
  EXPECT_EQ(r->ChildAt(0)->Parent(), r);
  EXPECT_EQ(r->ChildAt(0)->ChildAt(0)->Parent(), r->ChildAt(0));
  EXPECT_EQ(r->ChildAt(1)->Parent(), r);
  EXPECT_EQ(xml.Root()->Parent(), nullptr);
}

// A second load must drop both the old tree and the old error, and Reset leaves Root with no
// children.
TEST(XmlParse, LoadingAgainDiscardsTheOldTreeAndErrors) {
  TXML xml;
  xml.LoadFromString("<a></b>");
  ASSERT_EQ(xml.Errors().size(), 1u);
  xml.LoadFromString("<c/>");
  EXPECT_EQ(DumpDocument(xml), "c");
  EXPECT_TRUE(xml.Errors().empty());
  xml.Reset();
  EXPECT_EQ(xml.Root()->ChildCount(), 0);
}

// The name match ignores letter case but looks only at direct children, so the a under x is passed
// over. After the last match FindNext keeps returning null instead of wrapping around.
TEST(XmlSearch, FindIgnoresLetterCaseAndSearchesOnlyDirectChildren) {
  TXML xml;
  xml.LoadFromString("<r><a>1</a><x><a>deep</a></x><A>2</A></r>");
  TXMLTag* r = xml.Root()->FindFirst("R");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(TagValue(r->FindFirst("a")), "1");
  EXPECT_EQ(TagValue(r->FindNext()), "2");
  EXPECT_EQ(r->FindNext(), nullptr);
  EXPECT_EQ(r->FindNext(), nullptr);
  EXPECT_EQ(r->FindFirst("missing"), nullptr);
  // A new FindFirst starts over.
  EXPECT_EQ(TagValue(r->FindFirst("A")), "1");
}

// FindNext continues the most recent FindFirst on that parent. After the search for b there is no
// second b, so the earlier search for a cannot be resumed.
TEST(XmlSearch, TheCursorBelongsToTheParent) {
  TXML xml;
  xml.LoadFromString("<r><a>1</a><b/><a>2</a></r>");
  TXMLTag* r = xml.Root()->ChildAt(0);
  EXPECT_EQ(TagValue(r->FindFirst("a")), "1");
  EXPECT_NE(r->FindFirst("b"), nullptr);  // an interleaved search replaces the first one
  EXPECT_EQ(r->FindNext(), nullptr);
}

// TagValue and the free GetAttribute accept null and give "", so a missing element needs no check.
// Attribute names match without letter case.
TEST(XmlSearch, NullElementsGiveEmptyTexts) {
  TXML xml;
  xml.LoadFromString("<r Status=\"OK\"/>");
  EXPECT_EQ(TagValue(nullptr), "");
  EXPECT_EQ(GetAttribute(nullptr, "x"), "");
  EXPECT_EQ(TagValue(xml.Root()->FindFirst("missing")), "");
  EXPECT_EQ(GetAttribute(xml.Root()->FindFirst("missing"), "Status"), "");
  EXPECT_EQ(GetAttribute(xml.Root()->FindFirst("r"), "status"), "OK");
  EXPECT_EQ(xml.Root()->FindFirst("r")->GetAttribute("absent"), "");
}

// Holds a label, the input to load, and the text BuildText must produce from it.
struct BuildCase {
  const char* what;
  std::string text;
  std::string built;
};

// Each line ends in CRLF and is indented one space per level. Elements named exactly xml are left
// out with their subtrees. An element with children loses its text in the output.
TEST(XmlBuild, WritesTheFixedLayout) {
  const std::vector<BuildCase> cases = {
      {"declaration dropped, element with attribute and value on one line",
       "<?xml version=\"1.0\"?><r a=\"1\">v</r>", "<r a=\"1\">v</r>\r\n"},
      {"children indented one space per level, empty elements closed inline",
       "<r><a><b>x</b><c/></a><d/></r>",
       "<r>\r\n <a>\r\n  <b>x</b>\r\n  <c/>\r\n </a>\r\n <d/>\r\n</r>\r\n"},
      {"an element with text and children is written with its children only",
       "<r>text<a>1</a></r>", "<r>\r\n <a>1</a>\r\n</r>\r\n"},
      {"several top-level elements", "<a/><b>1</b>", "<a/>\r\n<b>1</b>\r\n"},
      {"values and attributes are escaped",
       "<r a=\"&quot;&lt;\">&amp;&#31;&gt;</r>", "<r a=\"&#34;&lt;\">&amp;&#31;&gt;</r>\r\n"},
      {"CDATA written back as CDATA", "<r><![CDATA[a<b&c]]></r>", "<r><![CDATA[a<b&c]]></r>\r\n"},
      {"an element named xml is skipped with everything under it at any level",
       "<r><xml><a/></xml><b/></r>", "<r>\r\n <b/>\r\n</r>\r\n"},
      {"the name xml is matched exactly", "<XML/>", "<XML/>\r\n"},
      {"comments come back as empty elements", "<!-- c --><r/>", "<--/>\r\n<r/>\r\n"},
      {"UTF-8 bytes outside the escaped range pass through", "<r>\xc3\xa9\xe4\xb8\xad</r>",
       "<r>\xc3\xa9\xe4\xb8\xad</r>\r\n"},
      // Continuation bytes 0x80-0x9F fall into the escaped range; our reader takes the reference
      // back to the same byte (see BuiltTextReadsBackToTheSameTree).
      {"UTF-8 continuation bytes 0x80-0x9F become references", "<r>\xd1\x80\xd1\x85</r>",
       "<r>\xd1&#128;\xd1\x85</r>\r\n"},
      {"an empty document builds an empty text", "", ""},
  };
  for (const BuildCase& c : cases) {
    // Each case loads, builds and compares Text(), which after BuildText holds only the writer's
    // output.
    TXML xml;
    xml.LoadFromString(c.text);
    xml.BuildText();
    EXPECT_EQ(xml.Text(), c.built) << c.what;
  }
}

// The tree is built in code, not parsed. The dir value mixes every kind of byte the writer must
// handle: markup signs, quotes, a tab, 0x7F, 0x85, and a two-byte sequence whose second byte falls
// in the escaped range.
TEST(XmlBuild, BuiltTextReadsBackToTheSameTree) {
  TXML xml;
  TXMLTag* r = xml.Root()->AddChild("settings", "ver", "1.0");
  TXMLTag* lib = r->AddChild("library", "id", "DOCS");
  // The tab sits inside the value, not at an end, so trimming on reading cannot remove it.
  lib->AddChild("dir", "all", "1")->Value = "%MYDOCUMENTS%\\a & <b> \"c\"\t\x7f\x85\xc4\x80";
  lib->AddChild("cdata")->Value = "raw <text> & more";
  // ChildAt(1) is the cdata element, because dir was added before it.
  lib->ChildAt(1)->CData = true;
  r->AddChild("empty");
  std::string before;
  // Dumping Root itself also covers the unnamed root and every level below it.
  Dump(xml.Root(), before);
  xml.BuildText();
  TXML again;
  again.LoadFromString(xml.Text());
  std::string after;
  Dump(again.Root(), after);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(again.Errors().empty());
  // Writing the reread tree must give byte-identical text, so the layout is stable across repeated
  // saves.
  again.BuildText();
  EXPECT_EQ(again.Text(), xml.Text());
}

// A CDATA value holding "]]>" cannot be written as a section. It comes out as escaped plain text
// and reads back as the same characters.
TEST(XmlBuild, ACDataValueHoldingTheSectionEndIsWrittenEscaped) {
  TXML xml;
  TXMLTag* r = xml.Root()->AddChild("r");
  r->Value = "a]]>b";
  r->CData = true;
  xml.BuildText();
  EXPECT_EQ(xml.Text(), "<r>a]]&gt;b</r>\r\n");
  TXML again;
  again.LoadFromString(xml.Text());
  EXPECT_EQ(TagValue(again.Root()->FindFirst("r")), "a]]>b");
}

struct EscapeCase {
  std::string in;
  std::string out;
};

// Per the table, &, < and > get named references and " becomes &#34;. Bytes 0x00-0x1F, 0x7F,
// 0x80-0x84 and 0x86-0x9F become decimal references, while ', 0x85 and bytes from 0xA0 pass
// unchanged. An existing entity is escaped again.
TEST(XmlEscaping, XmlEscapeTable) {
  const std::vector<EscapeCase> cases = {
      {"plain text", "plain text"},
      {"<a & b>", "&lt;a &amp; b&gt;"},
      {"\"", "&#34;"},
      {"'", "'"},
      {std::string("\0", 1), "&#0;"},
      {"\t\r\n", "&#9;&#13;&#10;"},
      {"\x1f\x20", "&#31; "},
      {"\x7f\x80\x84", "&#127;&#128;&#132;"},
      {"\x85", "\x85"},
      {"\x86\x9f", "&#134;&#159;"},
      {"\xa0\xc3\xa9\xff", "\xa0\xc3\xa9\xff"},
      {"&amp;", "&amp;amp;"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(XmlEscape(c.in), c.out) << c.in;
}

// &amp;, &lt; and &gt; in any letter case and numeric references are left alone. &quot;, &apos;
// and incomplete references get their & escaped like a bare one.
TEST(XmlEscaping, KeepEntitiesTable) {
  const std::vector<EscapeCase> cases = {
      {"&amp;", "&amp;"},
      {"&AMP;&Lt;&gT;", "&AMP;&Lt;&gT;"},
      {"&#34;&#x41;", "&#34;&#x41;"},
      {"&quot;", "&amp;quot;"},
      {"&apos;", "&amp;apos;"},
      {"a & b", "a &amp; b"},
      {"&am", "&amp;am"},
      {"&", "&amp;"},
      {"<\"\x01", "&lt;&#34;&#1;"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(XmlEscapeKeepEntities(c.in), c.out) << c.in;
}

// Entity names ignore letter case, and &nbsp; becomes a plain space. A numeric reference keeps
// only its low byte, e.g. 321 = 0x141 gives 0x41 'A'. Without a closing ';' the text stays as
// written, while an unreadable reference up to ';' turns into a single space.
TEST(XmlEscaping, UnescapeTable) {
  const std::vector<EscapeCase> cases = {
      {"no references", "no references"},
      {"&lt;&GT;&Amp;&apos;&QUOT;", "<>&'\""},
      {"&nbsp;", " "},
      {"&#65;&#x41;&#X41;", "AAA"},
      {"&#321;", "A"},
      {"&#0;", std::string("\0", 1)},
      {"&#xff;", "\xff"},
      {"a & b", "a & b"},
      {"&amp", "&amp"},
      {"&verylongname;", "&verylongname;"},     // reference of 13 bytes
      {"&123456789;", "\x15"},                  // 10 bytes: read; 23456789 = 0x165EC15
      {"&1234567890;", "&1234567890;"},         // 11 bytes: plain text
      {"&;", " "},
      {"&#;", " "},
      {"&#x;", " "},
      {"&#12a;", " "},
      {"&#-5;", " "},
      {"&a&amp;", " "},                         // collected up to the first ';'
      {"x&&lt;", "x "},                         // "&&LT" is one unknown reference
      {"Tom & Jerry; x", "Tom   x"},             // a bare '&' swallows up to a close ';'
      {"Tom & Jerry and more; x", "Tom & Jerry and more; x"},
  };
  for (const EscapeCase& c : cases) EXPECT_EQ(XmlUnescape(c.in), c.out) << c.in;
}

// All 256 byte values plus entity-like text must survive escape then unescape, including bytes
// such as 0x85 that pass unescaped.
TEST(XmlEscaping, UnescapeUndoesEscapeForEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  all += "&amp; &#65; &lt;";
  EXPECT_EQ(XmlUnescape(XmlEscape(all)), all);
}

// An empty attribute value adds no attribute at all. ChildAt returns null below zero and at or
// beyond ChildCount.
TEST(XmlTree, AddChildSetsNameAndOneAttributeOnlyWhenGiven) {
  TXMLTag root;
  TXMLTag* a = root.AddChild();
  TXMLTag* b = root.AddChild("b");
  TXMLTag* c = root.AddChild("c", "id", "7");
  TXMLTag* d = root.AddChild("d", "id", "");
  EXPECT_EQ(a->Name, "");
  EXPECT_EQ(b->Name, "b");
  EXPECT_TRUE(b->Attributes.empty());
  EXPECT_EQ(c->GetAttribute("ID"), "7");
  EXPECT_TRUE(d->Attributes.empty());
  EXPECT_EQ(root.ChildCount(), 4);
  EXPECT_EQ(root.ChildAt(2), c);
  EXPECT_EQ(root.ChildAt(4), nullptr);
  EXPECT_EQ(root.ChildAt(-1), nullptr);
  EXPECT_EQ(c->Parent(), &root);
}

// The constructor only records the parent. Detach on an element its parent does not hold returns
// null and clears the link, and AppendChild then takes ownership and sets the parent again.
TEST(XmlTree, AnElementCreatedWithAParentIsNotYetItsChild) {
  TXMLTag root;
  auto loose = std::make_unique<TXMLTag>(&root);
  EXPECT_EQ(loose->Parent(), &root);
  EXPECT_EQ(root.ChildCount(), 0);
  EXPECT_EQ(loose->Detach(), nullptr);  // nothing to take out; the caller keeps owning it
  EXPECT_EQ(loose->Parent(), nullptr);
  TXMLTag* adopted = root.AppendChild(std::move(loose));
  EXPECT_EQ(root.ChildAt(0), adopted);
  EXPECT_EQ(adopted->Parent(), &root);
}

// Detach hands the whole subtree to the caller with its inner parent links intact, and later
// siblings shift down: c moves from index 2 to 1.
TEST(XmlTree, DetachMovesLaterChildrenUpAndHandsOverOwnership) {
  TXML xml;
  xml.LoadFromString("<r><a/><b><x/></b><c/></r>");
  TXMLTag* r = xml.Root()->ChildAt(0);
  std::unique_ptr<TXMLTag> b = r->ChildAt(1)->Detach();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Name, "b");
  EXPECT_EQ(b->Parent(), nullptr);
  EXPECT_EQ(b->ChildAt(0)->Parent(), b.get());
  EXPECT_EQ(DumpDocument(xml), "r{a,c}");
  // The returned pointer is not kept, so the subtree is freed at the end of the statement.
  r->ChildAt(0)->Detach();  // dropped at once: removed and freed
  EXPECT_EQ(DumpDocument(xml), "r{c}");
  // The detached subtree can be put into another document.
  TXML other;
  other.Root()->AppendChild(std::move(b));
  EXPECT_EQ(DumpDocument(other), "b{x}");
}

// SetAttribute replaces both name and value of the first match found without letter case,
// otherwise it appends. SetAttributeCount adds empty attributes at the end or cuts from the end.
TEST(XmlTree, AttributesAreSetByNameIgnoringCase) {
  TXMLTag tag;
  tag.SetAttribute("Id", "1");
  tag.SetAttribute("name", "n");
  tag.SetAttribute("ID", "2");  // overwrites name and value of the first match
  ASSERT_EQ(tag.Attributes.size(), 2u);
  EXPECT_EQ(tag.Attributes[0].Name, "ID");
  EXPECT_EQ(tag.Attributes[0].Value, "2");
  EXPECT_EQ(tag.AttributeIndex("NAME"), 1);
  EXPECT_EQ(tag.AttributeIndex("none"), -1);
  tag.SetAttributeCount(4);
  ASSERT_EQ(tag.Attributes.size(), 4u);
  EXPECT_EQ(tag.Attributes[3].Name, "");
  tag.SetAttributeCount(1);
  ASSERT_EQ(tag.Attributes.size(), 1u);
  EXPECT_EQ(tag.GetAttribute("name"), "");
}

TEST(XmlTree, ClearEmptiesTheElement) {
  TXML xml;
  // Clear resets name, value, CDATA flag, attributes, children and the search cursor, but keeps
  // the link to the parent.
  xml.LoadFromString("<r a=\"1\"><![CDATA[v]]><x/><y/></r>");
  TXMLTag* r = xml.Root()->ChildAt(0);
  TXMLTag* found = r->FindFirst("x");
  ASSERT_NE(found, nullptr);
  r->Clear();
  EXPECT_EQ(r->Name, "");
  EXPECT_EQ(r->Value, "");
  EXPECT_FALSE(r->CData);
  EXPECT_EQ(r->ChildCount(), 0);
  EXPECT_TRUE(r->Attributes.empty());
  // The cursor was on x before Clear, so a null here shows the search state was dropped as well.
  EXPECT_EQ(r->FindNext(), nullptr);
  EXPECT_EQ(r->Parent(), xml.Root());
}

// Deep documents must neither overflow the stack while parsing nor while being freed.
TEST(XmlRobustness, AMillionNestedElementsParseAndFree) {
  // Three bytes per opening tag, plus room for the trailing text and the closing tag appended
  // later.
  const size_t depth = 1000000;
  std::string text;
  text.reserve(depth * 3 + 10);
  for (size_t i = 0; i < depth; ++i) text += "<a>";
  // With no end tags, the final text run is dropped but all million open elements are kept, as in
  // the parse table.
  text += "deep";
  {
    TXML xml;
    xml.LoadFromString(text);
    const TXMLTag* tag = xml.Root();
    size_t levels = 0;
    // Walking down by loop avoids the deep recursion a Dump would need.
    while (tag->ChildCount() == 1) {
      tag = tag->ChildAt(0);
      ++levels;
    }
    EXPECT_EQ(levels, depth);
    // Loading again must free the million-level first tree. The extra "</a>" closes only the
    // innermost element.
    xml.LoadFromString(text + "</a>");  // frees the first tree
    // Clearing the top element frees the second deep subtree, and leaving the scope then destroys
    // the reader with its now shallow tree.
    xml.Root()->ChildAt(0)->Clear();
  }
  SUCCEED();
}

TEST(XmlRobustness, DeepTreesBuildWithIndentPerLevel) {
  // With 3000 levels the top element has no indent, so the innermost one is indented by 2999
  // spaces. Having a value and no children, it is written on one line.
  const int depth = 3000;
  TXML xml;
  TXMLTag* tag = xml.Root();
  for (int i = 0; i < depth; ++i) tag = tag->AddChild("e");
  tag->Value = "v";
  xml.BuildText();
  TXML again;
  again.LoadFromString(xml.Text());
  EXPECT_TRUE(again.Errors().empty());
  const TXMLTag* t = again.Root();
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(t->ChildCount(), 1);
    t = t->ChildAt(0);
  }
  EXPECT_EQ(t->Value, "v");
  EXPECT_NE(xml.Text().find(std::string(depth - 1, ' ') + "<e>v</e>\r\n"), std::string::npos);
}

// All 200000 attributes must be kept in order on one element, and the text after them must still
// be read.
TEST(XmlRobustness, HugeAttributeCounts) {
  const int count = 200000;
  std::string text = "<r";
  for (int i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  text += ">v</r>";
  TXML xml;
  xml.LoadFromString(text);
  const TXMLTag* r = xml.Root()->ChildAt(0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->Attributes.size(), static_cast<size_t>(count));
  EXPECT_EQ(r->Attributes[count - 1].Value, std::to_string(count - 1));
  EXPECT_EQ(r->Value, "v");
}

// Random XML-like soup: the reader must always return, and the writer must cope with whatever
// tree it built (lenient reading keeps malformed names, so no round trip is promised here).
TEST(XmlRobustness, RandomMarkupNeverBreaksTheReader) {
  // The pieces cover fragments of every construct the reader knows, plus 0x85 and a NUL byte.
  const std::vector<std::string> pieces = {"<", ">", "/", "</", "<a", "<b", "</a>", "</b>", "=", "\"", "'",
                                           " ", "\r\n", "\t", "&", "&amp;", "&#", ";", "x", "<![CDATA[",
                                           "]]>", "<?", "?>", "<!--", "-->", "\x85", std::string("\0", 1)};
  // A fixed seed makes every failing round reproducible.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int len = static_cast<int>(rng() % 60);
    for (int i = 0; i < len; ++i) text += pieces[rng() % pieces.size()];
    TXML xml;
    xml.LoadFromString(text);
    // Nothing is asserted, so the test passes as long as reading and writing return, both on the
    // random text and on the writer's own output.
    xml.BuildText();
    TXML again;
    again.LoadFromString(xml.Text());
    again.BuildText();
  }
}

// Random documents (names, attributes, texts and CDATA holding every character the writer must
// escape) are written and read back to the same tree, without errors, and write the same text.
// This is the round trip the settings and listings rely on.
TEST(XmlRobustness, RandomDocumentsWriteAndReadBackUnchanged) {
  const std::vector<std::string> pieces = {"&", "<", ">", "\"", "'", "\t", "&amp;", "]]>", "x", " ",
                                           "\x85", "\xc3\xa9", "\xe2\x82\xac", "%MYDOCUMENTS%\\a"};
  std::mt19937 rng(4711);
  auto name = [&] {
    std::string text(1 + rng() % 5, 'a');
    for (char& ch : text) ch = static_cast<char>('a' + rng() % 26);
    return text;
  };
  auto value = [&] {  // never blank at either end: layout blanks are not content
    std::string text = "v";
    for (int n = static_cast<int>(rng() % 4); n > 0; --n) text += pieces[rng() % pieces.size()];
    return text + "v";
  };
  for (int round = 0; round < 300; ++round) {
    TXML xml;
    // open lists every element created so far, and each new one hangs under a random earlier one,
    // so up to 11 more elements join the first.
    std::vector<TXMLTag*> open = {xml.Root()->AddChild(name())};
    for (int n = static_cast<int>(rng() % 12); n > 0; --n) {
      TXMLTag* parent = open[rng() % open.size()];
      open.push_back(rng() % 3 == 0 ? parent->AddChild(name(), name(), value()) : parent->AddChild(name()));
    }
    // Texts on leaves only: the layout gives an element either a text or children.
    for (TXMLTag* tag : open) {
      // Child counts are final here, because all elements were added in the loop before.
      if (tag->ChildCount() == 0 && rng() % 2) {
        tag->Value = value();
        // A CDATA text holding the section's end is written as plain text (its own case above).
        tag->CData = rng() % 3 == 0 && tag->Value.find("]]>") == std::string::npos;
      }
    }
    xml.BuildText();
    TXML again;
    again.LoadFromString(xml.Text());
    // The dumps compare names, attribute order, values and CDATA flags. On failure the written
    // text is printed.
    EXPECT_EQ(DumpDocument(again), DumpDocument(xml)) << "round " << round << ":\n" << xml.Text();
    EXPECT_TRUE(again.Errors().empty()) << "round " << round << ":\n" << xml.Text();
    again.BuildText();
    EXPECT_EQ(again.Text(), xml.Text()) << "round " << round;
  }
}

// SaveToFile writes Text() as it stands, so BuildText must run first. The missing folders sub and
// deeper are expected to be created.
TEST(XmlFile, SaveWritesTheTextAndCreatesFolders) {
  const std::string dir = bwtest::MakeTempDir("xml");
  const std::string path = dir + "/sub/deeper/settings.xml";
  TXML xml;
  xml.LoadFromString("<settings><libraries/></settings>");
  xml.BuildText();
  ASSERT_TRUE(xml.SaveToFile(path));
  EXPECT_EQ(ReadFile(path), "<settings>\r\n <libraries/>\r\n</settings>\r\n");
  // An existing, longer file is replaced, not overwritten in place.
  xml.LoadFromString("<s/>");
  xml.BuildText();
  ASSERT_TRUE(xml.SaveToFile(path));
  EXPECT_EQ(ReadFile(path), "<s/>\r\n");
}

// Saving must fail when a part of the path is a regular file, and when the path names a folder.
TEST(XmlFile, SaveReportsAPathThatCannotBeOpened) {
  const std::string dir = bwtest::MakeTempDir("xml");
  std::ofstream(dir + "/file") << "x";
  TXML xml;
  xml.LoadFromString("<s/>");
  xml.BuildText();
  EXPECT_FALSE(xml.SaveToFile(dir + "/file/inside.xml"));
  EXPECT_FALSE(xml.SaveToFile(dir));  // a folder
}

}  // namespace
