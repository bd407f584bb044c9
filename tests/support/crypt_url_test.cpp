/*
 * Tests the parameter packer: TCryptURL keeps upper-cased name/value pairs, Encode escapes each
 * value, joins the items behind a _CRC checksum item, scrambles the text and writes it as Base64
 * with -, _ and @ in place of +, / and =, and Decode reverses those steps and merges what it finds
 * into the existing list. PackRaw and Unpack repeat the outer steps by hand, applying
 * crypt_url::Scramble both before encoding and after decoding, so tests can read the inner text or
 * forge texts Encode never makes. Later tests cover the checksum fold, value escaping, the
 * scramble table, HtmlEntityEncode and the character rotation helpers.
 */
#include "support/crypt_url.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/base64.h"
#include "tests/fakes/hermetic_env.h"

namespace {

// Builds a packed string by hand from a raw inner text (checksum item included), so tests can
// feed Decode texts that Encode would never produce.
std::string PackRaw(std::string inner) {
  // Unpack runs the same Scramble again after decoding to get the inner text back, so these
  // helpers rely on Scramble undoing itself.
  crypt_url::Scramble(inner);
  // The three replacements below turn standard Base64 into the packed alphabet, so no +, / or = is
  // left to be escaped in a URL.
  std::string packed = Base64Encode(inner);
  for (char& c : packed) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
    if (c == '=') c = '@';
  }
  return packed;
}

// For params "\rA\tb" the inner text is "_CRC\t", the decimal checksum of exactly those params
// bytes, then the params; the checksum never covers its own item.
std::string Inner(const std::string& params) {
  return std::string("_CRC\t") + std::to_string(crypt_url::Checksum(params)) + params;
}

// Reverses PackRaw; the EXPECT inside fails the calling test if the mapped-back text is not valid
// Base64.
std::string Unpack(std::string packed) {
  for (char& c : packed) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
    if (c == '@') c = '=';
  }
  std::string inner;
  EXPECT_TRUE(Base64Decode(packed, inner));
  crypt_url::Scramble(inner);
  return inner;
}

}  // namespace

// Each value travels beside a short fixed value and an empty one, so the escaping of \r, \t and \n
// is checked together with the places of the neighbouring items.
TEST(CryptUrl, RoundTripsValuesOfEveryKind) {
  struct Case {
    const char* label;
    std::string value;
  } cases[] = {
      {"empty", ""},
      {"plain", "hello world"},
      {"separators", "a\rb\tc\nd"},
      {"escape look-alikes", "\n1\n2\n3 and 12 3 \\n"},
      {"only separators", "\r\r\t\t\n\n"},
      {"equals and ampersands", "a=b&c==d=="},
      {"url characters", "+/-_@.%?#"},
      {"utf-8", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC"},
      {"every byte", [] {
         // All 256 byte values, NUL and the three separators included.
         std::string s;
         for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
         return s;
       }()},
      {"longer than the table", std::string(1000, 'x') + "\t" + std::string(700, '\n')},
  };
  // The last case is 1,701 bytes, well past the 256 entries of kScrambleTable, so the scramble
  // must carry on beyond the table's end.
  for (const auto& c : cases) {
    TCryptURL out;
    out.SetParam("bsi", "7");
    out.SetParam("Value", c.value);
    out.SetParam("EmptyToo", "");
    const std::string packed = out.Encode();

    // Only letters, digits, -, _ and @ may appear, so the packed text can go into a URL as it is.
    for (char ch : packed) {
      EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' || ch == '@')
          << c.label << ": not URL-safe: " << ch;
    }

    TCryptURL in;
    ASSERT_TRUE(in.Decode(packed)) << c.label;
    EXPECT_TRUE(in.Valid());
    EXPECT_EQ(in.GetParam("VALUE"), c.value) << c.label;
    EXPECT_EQ(in.GetParam("BSI"), "7");
    // Index 2 shows an empty value still keeps its own item in third place.
    EXPECT_EQ(in.IndexOfParam("EMPTYTOO"), 2) << c.label;
    // Four parameters: the three set here plus RANDOMIZER, which Encode appends last and Decode
    // reads back like any other item.
    ASSERT_EQ(in.ParamCount(), 4) << c.label;
    EXPECT_EQ(in.Params()[3].Name, "RANDOMIZER");
    // Encode also stores the randomizer in the encoder's own list, which is why the sender's copy
    // can be compared with the decoded one.
    EXPECT_EQ(in.Params()[3].Value, out.GetParam("RANDOMIZER"));
  }
}

// Names come out upper-cased, each item is \r, the name, \t and the escaped value, so the TAB in
// "a\tb" becomes \n2.
TEST(CryptUrl, EncodedTextHasTheDocumentedLayout) {
  TCryptURL c;
  c.SetParam("l", "me@example.com");
  c.SetParam("p", "a\tb");
  const std::string packed = c.Encode();
  const std::string params =
      "\rL\tme@example.com\rP\ta\n2b\rRANDOMIZER\t" + c.GetParam("RANDOMIZER");
  EXPECT_EQ(Unpack(packed), Inner(params));
  // RANDOMIZER takes index 2, after L and P.
  EXPECT_EQ(c.Params()[2].Name, "RANDOMIZER");
}

TEST(CryptUrl, DecodesTheDocumentedExample) {
  // The worked example of docs/protocol.md, computed independently of this code: it pins the
  // scramble table and the layout that peers implement.
  TCryptURL c;
  // A fixed packed text: decoding it checks the scramble table and the layout without going
  // through Encode.
  ASSERT_TRUE(c.Decode(
      "X_g5kh6GmYuldtO4JOjdF8jJ_d52eGQ2FCluspR5nKrxvJBdn4xf4RUOWh41BJyphAk4w7ZieFGfzvslYPDd6MU@"));
  ASSERT_EQ(c.ParamCount(), 3);
  EXPECT_EQ(c.GetParam("L"), "user@example.com");
  // The TAB and the "&amp;" text both survive: Decode undoes only its own \n escapes, never HTML
  // entities.
  EXPECT_EQ(c.GetParam("P"), "p&amp;ss\tword");
  EXPECT_EQ(c.GetParam("RANDOMIZER"), "12345678");
}

TEST(CryptUrl, RandomizerMakesEveryPackedStringDifferent) {
  TCryptURL c;
  c.SetParam("A", "1");
  const std::string first = c.Encode();
  // Waiting until TickCount moves puts the two Encode calls on different ticks, so equal
  // randomizers could not be put down to both calls sharing one tick.
  const uint32_t tick = TCryptURL::TickCount();
  ASSERT_TRUE(bwtest::WaitUntil([&] { return TCryptURL::TickCount() != tick; }));
  const std::string second = c.Encode();
  EXPECT_NE(first, second);

  std::set<std::string> randomizers;
  for (const std::string& packed : {first, second}) {
    TCryptURL d;
    ASSERT_TRUE(d.Decode(packed));
    EXPECT_EQ(d.GetParam("A"), "1");
    EXPECT_EQ(d.ParamCount(), 2);
    randomizers.insert(d.GetParam("RANDOMIZER"));
  }
  // Two distinct randomizers, while A decodes to "1" both times and each list holds two
  // parameters.
  EXPECT_EQ(randomizers.size(), 2u);
}

TEST(CryptUrl, ParameterNamesAreUpperCasedAndKeepTheirFirstPlace) {
  TCryptURL c;
  c.SetParam("path", "one");
  c.SetParam("Size", "1");
  // Setting PATH after path overwrites the value in place: the parameter keeps index 0 and the
  // count stays three.
  c.SetParam("PATH", "two");
  c.SetParam("\xC3\xA9t\xC3\xA9", "x");  // only ASCII letters change case
  ASSERT_EQ(c.ParamCount(), 3);
  EXPECT_EQ(c.Params()[0].Name, "PATH");
  EXPECT_EQ(c.Params()[0].Value, "two");
  EXPECT_EQ(c.GetParam("pAtH"), "two");
  EXPECT_EQ(c.IndexOfParam("size"), 1);
  // The UTF-8 bytes of each é are left as they are; only the ASCII t becomes T.
  EXPECT_EQ(c.Params()[2].Name, "\xC3\xA9T\xC3\xA9");
  EXPECT_EQ(c.IndexOfParam("missing"), -1);
  EXPECT_EQ(c.GetParam("missing"), "");
  c.ClearParams();
  EXPECT_EQ(c.ParamCount(), 0);
}

TEST(CryptUrl, DecodeMergesIntoExistingParameters) {
  TCryptURL source;
  source.SetParam("B", "new");
  source.SetParam("C", "added");
  const std::string packed = source.Encode();

  TCryptURL target;
  target.SetParam("A", "kept");
  target.SetParam("B", "old");
  // Decode merges: B is overwritten in its old place, C and RANDOMIZER are appended after it and A
  // is untouched, four parameters in all.
  ASSERT_TRUE(target.Decode(packed));
  ASSERT_EQ(target.ParamCount(), 4);
  EXPECT_EQ(target.Params()[0].Name, "A");
  EXPECT_EQ(target.GetParam("A"), "kept");
  EXPECT_EQ(target.Params()[1].Name, "B");
  EXPECT_EQ(target.GetParam("B"), "new");
  EXPECT_EQ(target.GetParam("C"), "added");
}

TEST(CryptUrl, PaddingMayBeWrittenWithDots) {
  TCryptURL c;
  // Find a parameter set whose packed length needs padding.
  std::string packed;
  // Tries ever longer X values until the packed text carries @ padding.
  for (int n = 0; packed.find('@') == std::string::npos; ++n) {
    c.SetParam("X", std::string(static_cast<size_t>(n), 'x'));
    packed = c.Encode();
  }
  std::string dotted = packed;
  for (char& ch : dotted) {
    // '.' is accepted as another spelling of the padding character, so both texts must decode to
    // the same parameters.
    if (ch == '@') ch = '.';
  }
  TCryptURL a, b;
  ASSERT_TRUE(a.Decode(packed));
  ASSERT_TRUE(b.Decode(dotted));
  EXPECT_EQ(a.GetParam("X"), b.GetParam("X"));
  EXPECT_EQ(a.GetParam("RANDOMIZER"), b.GetParam("RANDOMIZER"));
}

TEST(CryptUrl, ChecksumFoldsAt65535) {
  EXPECT_EQ(crypt_url::Checksum(""), 0u);
  // A plain byte sum: 1 + 2 = 3.
  EXPECT_EQ(crypt_url::Checksum("\x01\x02"), 3u);
  // 257 bytes of 255 sum to 65,535, which stays; one more byte passes 65,535 and folds.
  EXPECT_EQ(crypt_url::Checksum(std::string(257, '\xFF')), 65535u);
  // 65,535 + 1 = 65,536 passes the limit and folds to 1, that is 65,535 is taken off.
  EXPECT_EQ(crypt_url::Checksum(std::string(257, '\xFF') + "\x01"), 1u);
  // 65,535 + 255 = 65,790, and taking off 65,535 leaves 255.
  EXPECT_EQ(crypt_url::Checksum(std::string(257, '\xFF') + "\xFF"), 255u);
}

TEST(CryptUrl, OnlyTheChecksumItemDecodesToNoParameters) {
  TCryptURL c;
  // Only the checksum item of an empty list, whose sum is 0: the text is valid and gives no
  // parameters.
  ASSERT_TRUE(c.Decode(PackRaw("_CRC\t0")));
  EXPECT_TRUE(c.Valid());
  EXPECT_EQ(c.ParamCount(), 0);

  // An item without a TAB is a name with an empty value.
  ASSERT_TRUE(c.Decode(PackRaw(Inner("\rflag\rname\tv\n3x"))));
  EXPECT_EQ(c.IndexOfParam("FLAG"), 0);
  EXPECT_EQ(c.GetParam("FLAG"), "");
  EXPECT_EQ(c.GetParam("NAME"), "v\rx");
}

TEST(CryptUrl, BadInputFailsAndLeavesTheListAlone) {
  TCryptURL good;
  good.SetParam("L", "user");
  const std::string packed = good.Encode();
  // Dropping the last four characters keeps the length a multiple of four, so that case must fail
  // on its content, not on its framing.
  std::string truncated = packed.substr(0, packed.size() - 4);

  // "AB@@" puts padding in the first group; "-0" fails because the checksum must be plain digits;
  // the huge checksum must fail rather than wrap to some matching number; a text whose first item
  // is not _CRC fails even when its items are well formed.
  struct Case {
    const char* label;
    std::string input;
  } cases[] = {
      {"empty", ""},
      {"length not a multiple of four", packed.substr(0, packed.size() - 1)},
      {"truncated by a group", truncated},
      {"outside the alphabet", "!!!!" + packed.substr(4)},
      {"plain text", "L=user&P=secret"},
      {"padding in the middle", "AB@@" + packed},
      {"wrong checksum name", PackRaw("_CRX\t0")},
      {"checksum item without value", PackRaw("_CRC")},
      {"checksum not decimal", PackRaw("_CRC\t12a\rA\tb")},
      {"checksum signed", PackRaw("_CRC\t-0")},
      {"checksum mismatch", PackRaw("_CRC\t1\rA\tb")},
      {"checksum huge", PackRaw("_CRC\t99999999999999999999")},
      {"first item not the checksum", PackRaw("\rA\tb")},
      {"random bytes", "q8Zr-_0Aa1b2"},
  };
  // Each target first holds KEEP plus the L and RANDOMIZER decoded from a good text, three
  // parameters; a failed Decode must clear Valid and leave those three as they were.
  for (const auto& c : cases) {
    TCryptURL target;
    target.SetParam("KEEP", "me");
    ASSERT_TRUE(target.Decode(packed));
    EXPECT_FALSE(target.Decode(c.input)) << c.label;
    EXPECT_FALSE(target.Valid()) << c.label;
    EXPECT_EQ(target.ParamCount(), 3) << c.label;
    EXPECT_EQ(target.GetParam("KEEP"), "me") << c.label;
    EXPECT_EQ(target.GetParam("L"), "user") << c.label;
  }
}

TEST(CryptUrl, EveryOneCharacterChangeIsDetected) {
  TCryptURL c;
  c.SetParam("L", "someone@example.com");
  c.SetParam("P", "p\xC3\xA4ss\tw\rd");
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_@.";
  for (int round = 0; round < 3; ++round) {
    c.SetParam("X", std::string(static_cast<size_t>(round), 'y'));  // all three padding forms
    const std::string packed = c.Encode();
    // Every position is replaced by every other character of the packed alphabet plus '.', and
    // each damaged text must fail, by the Base64 rules or by the checksum.
    for (size_t i = 0; i < packed.size(); ++i) {
      for (char replacement : alphabet) {
        if (replacement == packed[i]) continue;
        if ((packed[i] == '@' && replacement == '.')) continue;  // the same padding
        std::string damaged = packed;
        damaged[i] = replacement;
        TCryptURL d;
        EXPECT_FALSE(d.Decode(damaged)) << packed << " position " << i << " -> " << replacement;
      }
    }
  }
}

TEST(CryptUrl, ScrambleTableHasNoZeroByte) {
  for (int i = 0; i < 256; ++i) EXPECT_NE(crypt_url::kScrambleTable[i], 0) << i;
}

TEST(CryptUrl, EscapingRoundTrips) {
  // Values already holding \n and digits look like escapes: "\n1" escapes to "\n11" and comes back
  // as \n then 1, not as \r.
  const std::vector<std::string> values = {"", "\n", "\n1", "\n2\n3", "\t\r\n", "x\n\n22\n"};
  for (const auto& v : values) {
    EXPECT_EQ(crypt_url::UnescapeValue(crypt_url::EscapeValue(v)), v);
    // Escaped text holds no \r or \t, which stay free to separate items and to split names from
    // values.
    EXPECT_EQ(crypt_url::EscapeValue(v).find_first_of("\r\t"), std::string::npos);
  }
  // \n becomes \n1, \t becomes \n2 and \r becomes \n3.
  EXPECT_EQ(crypt_url::EscapeValue("a\nb\rc\td"), "a\n1b\n3c\n2d");
}

// Input is UTF-16: ASCII passes except the four markup characters, U+00A0 to U+00FF get named
// entities, higher code points get decimal references with surrogate pairs joined (U+1F600 as
// 128512), a lone surrogate becomes &#65533;, and U+007F and U+0080 to U+009F come out as single
// raw bytes.
TEST(HtmlEntityEncode, MapsEntitiesAndReferences) {
  struct Case {
    std::u16string input;
    std::string expected;
  } cases[] = {
      {u"plain ASCII 123", "plain ASCII 123"},
      {u"\"&<>", "&quot;&amp;&lt;&gt;"},
      {u"\u00e9", "&eacute;"},
      {u"\u00a0\u00a1\u00ff\u00c6\u00f7", "&nbsp;&iexcl;&yuml;&AElig;&divide;"},
      {u"\u20ac", "&#8364;"},
      {u"\u0100", "&#256;"},
      {u"\U0001F600", "&#128512;"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "&#65533;x"},
      {u"\u009f\u007f", "\x9F\x7F"},
      {u"'", "'"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEntityEncode(c.input), c.expected);
}

TEST(RotateText, RotatesOnlyTheRangeAndRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string rotated = RotateText(all);
  ASSERT_EQ(rotated.size(), all.size());
  std::set<char> seen;
  for (int b = 0; b < 256; ++b) {
    // Bytes outside '0' to '~' (48 to 126) stay as they are; the 79 inside move within the range
    // and none stays in place.
    if (b < '0' || b > '~') {
      EXPECT_EQ(rotated[static_cast<size_t>(b)], all[static_cast<size_t>(b)]) << b;
    } else {
      const unsigned char r = static_cast<unsigned char>(rotated[static_cast<size_t>(b)]);
      EXPECT_TRUE(r >= '0' && r <= '~');
      EXPECT_NE(r, b);
      seen.insert(static_cast<char>(r));
    }
  }
  EXPECT_EQ(seen.size(), 79u);  // a permutation of the range
  // RotateTextBack undoes RotateText in either order over all 256 bytes.
  EXPECT_EQ(RotateText(RotateTextBack(all)), all);
  EXPECT_EQ(RotateTextBack(RotateText(all)), all);
  // The documented amount: '0' moves by kRotateAmount places, '~' wraps round.
  EXPECT_EQ(RotateText("0"), std::string(1, static_cast<char>('0' + crypt_url::kRotateAmount)));
  EXPECT_EQ(RotateText("~"), std::string(1, static_cast<char>('0' + crypt_url::kRotateAmount - 1)));
  // '0' goes to 'M', so the amount is 29; '~' wraps to '0' + 28, 'L'; the space is outside the
  // range; 'z' is 122, 122 + 29 = 151 passes 126 and wraps back by 79 to 72, 'H'.
  EXPECT_EQ(RotateText("0~ z"), "ML H");  // the documented example
}
