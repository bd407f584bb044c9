#include "socialphotos/fb_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::WideToUtf8;

// The tree as one line: lines separated by ';', a child list in braces after its line.
std::string Dump(const TFBStringList& list) {
  std::string out;
  for (int i = 0; i < list.Count(); ++i) {
    if (i) out += ';';
    out += WideToUtf8(list.Strings(i));
    if (TFBStringList* child = list.Objects(i)) out += "{" + Dump(*child) + "}";
  }
  return out;
}

struct TCase {
  const char* text;
  uint8_t state;
  const char* tree;
};

TEST(JsonReader, ReadsRepliesIntoTrees) {
  const TCase cases[] = {
      // Scalars, null, nested object; the closing brace is the last character: end of text.
      {R"({"a":"x","b":12,"c":true,"d":null,"e":{"f":"g"}})", kJsonEndOfText,
       "a=x;b=12;c=true;d;e{f=g}"},
      {R"({"data":[{"id":"1"},{"id":"2"}]})", kJsonEndOfText, "data{0{id=1};1{id=2}}"},
      // Blanks between tokens are skipped; something after the object leaves the state reading.
      {R"(  { "a" : "x" , "n" : -1.5 }  )", kJsonReading, "a=x;n=-1.5"},
      {R"({"a":FALSE,"b":True})", kJsonEndOfText, "a=false;b=true"},
      {R"({"a":[1,2.5,null,{"x":"y"}]})", kJsonEndOfText, "a{0=1;1=2.5;2{};3{x=y}}"},
      {R"({"a":[],"b":{}})", kJsonEndOfText, "a{};b{}"},
      {R"({"v":1.2.3})", kJsonEndOfText, "v=1.2.3"},  // numbers are kept as read
      {R"({"a":"x","a":"y"})", kJsonEndOfText, "a=x;a=y"},
      // A text that stops early keeps the members complete so far.
      {R"({"a":"x","b":"y)", kJsonSyntaxError, "a=x"},
      {R"({"a":"x","b":)", kJsonEndOfText, "a=x"},
      {R"({"a":"x","b")", kJsonEndOfText, "a=x"},
      {R"({"a":"x")", kJsonEndOfText, "a=x"},
      {R"({"a":nu)", kJsonSyntaxError, ""},
      // Syntax errors.
      {"{\"a\":\"x\",\n\"b\":\"y\"}", kJsonSyntaxError, "a=x"},
      {R"({"a":[1,,2]})", kJsonSyntaxError, "a{0=1}"},
      {R"({"a":[,1]})", kJsonSyntaxError, "a{}"},
      {R"({"a":["s"]})", kJsonSyntaxError, "a{}"},
      {R"({"a":[[1]]})", kJsonSyntaxError, "a{}"},
      {R"({"a":[{"x":1}{"y":2}]})", kJsonSyntaxError, "a{0{x=1}}"},
      {R"({"a":1e5})", kJsonSyntaxError, "a=1"},
      {R"({"a":nil})", kJsonSyntaxError, ""},
      {R"({"a""b":1})", kJsonSyntaxError, ""},
      {R"({:1})", kJsonSyntaxError, ""},
      {R"({"a":1,"b",})", kJsonSyntaxError, "a=1"},
      {R"(["a"])", kJsonSyntaxError, ""},
      {"x", kJsonSyntaxError, ""},  // one character that is no object: not success
      {"", kJsonSyntaxError, ""},
      {R"({"a":"\u12"})", kJsonSyntaxError, ""},  // a broken \u escape is a syntax error
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    const TJsonParseResult r = ParseJson(c.text);
    ASSERT_NE(r.List, nullptr);
    EXPECT_EQ(r.State, c.state);
    EXPECT_EQ(Dump(*r.List), c.tree);
  }
}

TEST(JsonReader, DecodesStrings) {
  const struct {
    const char* text;
    std::u16string value;
  } cases[] = {
      {R"({"s":"caf\u00e9 a\/b \qx"})", u"café a/b x"},
      {R"({"s":"tab\there\nline \"q\" \\ \'"})", u"tab\there\nline \"q\" \\ '"},
      {"{\"s\":\"\xC5\xBElu\xC5\xA5\"}", u"žluť"},  // raw UTF-8
      // A string ending in an escaped backslash ends at the next quote.
      {R"({"s":"a\\","t":"b"})", u"a\\"},
      // A surrogate pair is one character; a lone half becomes U+FFFD.
      {R"({"s":"\ud83d\ude00"})", u"\U0001F600"},
      {R"({"s":"\ud83dx"})", u"\uFFFDx"},
      {R"({"s":"\ude00"})", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const TJsonParseResult r = ParseJson(c.text);
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(JsonValue(u"s", *r.List), c.value);
  }
  const TJsonParseResult r = ParseJson(R"({"s":"a\\","t":"b"})");
  EXPECT_EQ(JsonValue(u"t", *r.List), u"b");
}

TEST(JsonReader, LookupsIgnoreCaseAndSkipEntriesWithoutValue) {
  const TJsonParseResult r = ParseJson(R"({"Id":"7","d":null,"Obj":{"k":"v"},"id":"8","dx":"1"})");
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(JsonValue(u"ID", *r.List), u"7");  // the first of two
  EXPECT_EQ(JsonValue(u"d", *r.List), u"");    // null has no value...
  EXPECT_EQ(r.List->IndexOf(u"D"), 1);         // ...but its line is there
  EXPECT_EQ(JsonValue(u"missing", *r.List), u"");
  ASSERT_NE(r.List->Child(u"obj"), nullptr);
  EXPECT_EQ(JsonValue(u"K", *r.List->Child(u"obj")), u"v");
  EXPECT_EQ(r.List->Child(u"Id"), nullptr);
}

TEST(JsonReader, NestingBeyondTheLimitIsASyntaxError) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += R"({"a":)";
  EXPECT_EQ(ParseJson(deep).State, kJsonSyntaxError);
}

TEST(JsonUnescapeAndUtf8, TableOfCases) {
  EXPECT_EQ(JsonUnescape("plain"), "plain");
  EXPECT_EQ(JsonUnescape(R"(a\bb\fc\rd)"), "a\bb\fc\rd");
  EXPECT_EQ(JsonUnescape(R"(\u0041\u00e9)"), "A\xC3\xA9");
  EXPECT_EQ(JsonUnescape("end\\"), "end");
  EXPECT_THROW(JsonUnescape(R"(\u00g1)"), EJsonError);
  EXPECT_THROW(JsonUnescape(R"(\u00)"), EJsonError);

  const struct {
    uint32_t cp;
    std::string bytes;
  } cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x1FFFFF, "\xF7\xBF\xBF\xBF"},
      {0x200000, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8OfCodePoint(c.cp), c.bytes) << c.cp;
}

}  // namespace
