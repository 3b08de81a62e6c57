/*
 * Tests the JSON support layer: parse and its error texts, the tokenizer-level parse_value and
 * skip_value, the writers dump, dump_pretty and write_string, prewritten values, and the record
 * and scalar readers. parse returns either an error or a document whose root holds the value and
 * which can also answer duplicated(object, key). The reader read_record takes that document as
 * well as a value so it can report repeated keys. Several tests hold one code path against another
 * over the same inputs: skip_value against parse_value, write_string against a byte-at-a-time
 * model built in the test, and the checked writer against the unchecked one.
 */
#include <gtest/gtest.h>

#include "support/json.hpp"
#include "support/unicode.hpp"

namespace json = corvane::json;

TEST(JsonParse, ErrorTextsNameWhatAndWhere) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"[\n  tru]", "expected ident at line 2 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

TEST(JsonParse, NestingLimitAndBom) {
  // 127 nested arrays parse and 128 do not, so the limit lies between those depths. Only the
  // fault's name is checked, not its position.
  std::string deep(127, '[');
  deep += std::string(127, ']');
  EXPECT_TRUE(json::parse(deep).has_value());
  std::string too_deep(128, '[');
  too_deep += std::string(128, ']');
  auto r = json::parse(too_deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message().find("recursion limit exceeded"), std::string::npos);

  // A leading UTF-8 byte order mark is refused unless allow_bom is set.
  EXPECT_FALSE(json::parse("\xEF\xBB\xBF{}").has_value());
  json::ParseOptions bom;
  bom.allow_bom = true;
  EXPECT_TRUE(json::parse("\xEF\xBB\xBF{}", bom).has_value());
}

// A high or low surrogate escape without its partner becomes the replacement character. An escape
// after it that is not a low surrogate is kept as its own character. A proper pair, even one that
// follows a lone high surrogate, becomes one four-byte sequence.
TEST(JsonParse, LoneSurrogatesBecomeReplacementCharacters) {
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("a\udc00b")", "a\xEF\xBF\xBD" "b"},
      {R"("\ud800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    auto r = json::parse(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->root.get<std::string>(), c.value) << c.text;
  }
  // With replacement turned off, the same lone surrogate makes the parse fail.
  json::ParseOptions strict;
  strict.replace_lone_surrogates = false;
  EXPECT_FALSE(json::parse(R"("\ud800")", strict).has_value());
}

// 18446744073709551615 (2^64 - 1) still fits as unsigned, while 2^64 falls back to a float. A
// point or an exponent makes a float even for a whole value, as with 3.0 and 1e2.
TEST(JsonParse, NumbersKeepTheirKind) {
  auto r = json::parse(R"([1, -2, 18446744073709551615, 18446744073709551616, 1.5, 3.0, 1e2])");
  ASSERT_TRUE(r.has_value());
  const auto& a = r->root;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_TRUE(a[2].is_number_unsigned());
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_TRUE(a[5].is_number_float());
  EXPECT_TRUE(a[6].is_number_float());
}

// At any depth a later key overwrites the earlier value. duplicated is asked of the object value
// itself, so the nested object is reached through root["b"].
TEST(JsonParse, DuplicateKeysKeepTheLastValueAndAreRemembered) {
  auto r = json::parse(R"({"a":1,"b":{"c":1,"c":2},"a":3})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->root["a"], 3);
  EXPECT_EQ(r->root["b"]["c"], 2);
  EXPECT_TRUE(r->duplicated(r->root, "a"));
  EXPECT_FALSE(r->duplicated(r->root, "b"));
  EXPECT_TRUE(r->duplicated(r->root["b"], "c"));
}

// The repeated k5 keeps its first position but takes its last value. The empty string is an
// ordinary key that can be repeated too.
TEST(JsonParse, LargeObjectsKeepTheirOrderAndTheLastValueOfAKey) {
  // Past a few dozen members keys are found through an index; the result is the same.
  std::string text = "{";
  for (int k = 0; k < 100; ++k) text += "\"k" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  text += R"("k5":"again","k99":null,"k5":"last","":1,"":2})";
  auto r = json::parse(text);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // 101 is the 100 distinct k keys plus the empty key; the repeats update members in place rather
  // than adding new ones.
  ASSERT_EQ(r->root.size(), 101u);
  auto it = r->root.begin();
  for (int k = 0; k < 100; ++k, ++it) EXPECT_EQ(it.key(), "k" + std::to_string(k));
  EXPECT_EQ(it.key(), "");
  EXPECT_EQ(r->root["k5"], "last");
  EXPECT_TRUE(r->root["k99"].is_null());
  EXPECT_EQ(r->root["k98"], 98);
  EXPECT_EQ(r->root[""], 2);
  for (const char* key : {"k5", "k99", ""}) {
    EXPECT_TRUE(r->duplicated(r->root, key)) << key;
  }
  for (const char* key : {"k0", "k6", "k98"}) {
    EXPECT_FALSE(r->duplicated(r->root, key)) << key;
  }
}

// For every text, valid or not, skip_value must accept exactly what parse_value accepts, give the
// same error text, and stop where parsing stops. The object-and-array wrapper adds three levels,
// so 124 inner levels make 127 and pass while 125 make 128 and fail. Texts with more after their
// first value, such as "[] ]", are read one value at a time, so they are not errors here.
TEST(JsonParse, SkippingAValueFindsTheFaultsOfReadingIt) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string texts[] = {
      "", "x", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]", "\"a\nb\"", "[\n  tru]", "\"abc", "01", "1e400",
      "-", "1.", "1e", "[", "{", "{\"a\"", "{\"a\":", "\"\\x\"", "\"\\u12g4\"", "\"\\ud800\"", "\"\\ud800\\u0041\"",
      "\"\xC3\"", "\"\xC3\\n\xA9\"", "\"\xED\xA0\x80\"", "\"\xC3\xA8\\n\xE2\x82\xAC\"", "\"\xF4\x90\x80\x80\"",
      nested(127), nested(128), "{\"a\":[{\"b\":" + nested(124) + "}]}", "{\"a\":[{\"b\":" + nested(125) + "}]}",
      R"({"a":[1,-2.5e3,true,false,null,{"b":"c\"d"}],"a":{}} , x)", "[] ]", "\"\" \"\"", "nul", "truex",
      "\"a\tb\"", "{\"a\x01\":1}", "[\"\\u12\"]", "{\"\\q\":2}", "\"\\ud800\\u12\"", "[\"\\'\"]", "\"\x7f\"",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) : text);
    json::ParseOptions options;
    json::Tokenizer built(text, options);
    // This one parse with plain options is the reference for both option sets. The tokenizer built
    // also supplies the stop position compared below.
    auto doc = json::parse_value(built, 0);
    // A text known to be valid UTF-8 (a store file) is still checked as JSON in full.
    json::ParseOptions utf8_known;
    utf8_known.valid_utf8 = true;
    for (const auto* o : {&options, &utf8_known}) {
      // valid_utf8 tells the tokenizer the encoding was already checked, so it is only given texts
      // that really are valid.
      if (o == &utf8_known && !corvane::unicode::is_valid_utf8(text)) continue;
      SCOPED_TRACE(o == &utf8_known ? "valid UTF-8" : "plain");
      // Each option set gets fresh tokenizers because reading advances them.
      json::Tokenizer skipped(text, *o), read(text, *o);
      const bool ok = json::skip_value(skipped, 0);
      ASSERT_EQ(ok, doc.has_value());
      auto again = json::parse_value(read, 0);
      ASSERT_EQ(again.has_value(), doc.has_value());
      if (!ok) {
        EXPECT_EQ(skipped.error(), doc.error().message());
        EXPECT_EQ(again.error().message(), doc.error().message());
        continue;
      }
      EXPECT_EQ(json::dump(again->root), json::dump(doc->root));
      // Both stop at the same place.
      built.skip_ws();
      skipped.skip_ws();
      ASSERT_EQ(skipped.eof(), built.eof());
      if (!built.eof()) {
        EXPECT_EQ(skipped.peek(), built.peek());
      }
    }
  }
}

TEST(JsonWrite, CompactAndPrettyFormsMatchTheReferenceWriter) {
  json::Json v = json::Json::object();
  v["s"] = "a\"\\\n\t\x01\x7f/é";
  v["n"] = json::Json(nullptr);
  v["e"] = json::Json::array();
  v["o"] = json::Json::object();
  v["l"] = json::Json::array({1, true});
  EXPECT_EQ(json::dump(v), "{\"s\":\"a\\\"\\\\\\n\\t\\u0001\x7f/é\",\"n\":null,\"e\":[],\"o\":{},\"l\":[1,true]}");
  EXPECT_EQ(json::dump_pretty(v),
            "{\n  \"s\": \"a\\\"\\\\\\n\\t\\u0001\x7f/é\",\n  \"n\": null,\n  \"e\": [],\n  \"o\": {},\n  \"l\": [\n    1,\n"
            "    true\n  ]\n}");
}

// Whole values keep ".0", and exponents carry no '+' and no leading zeros. 1e16 is written with an
// exponent while the 16-digit 1234567890123456.0 is written out plainly. NaN has no JSON form and
// is written as null.
TEST(JsonWrite, FloatsAsTheReferenceWriterLaysThemOut) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.0, "1.0"},        {0.1, "0.1"},          {1.5, "1.5"},     {-2.25, "-2.25"}, {100000.0, "100000.0"},
               {1e20, "1e20"},      {1.5e-7, "1.5e-7"},    {0.0001, "0.0001"}, {1e16, "1e16"},   {1234567890123456.0, "1234567890123456.0"},
               {123.456, "123.456"}, {0.0, "0.0"}};
  for (const auto& c : cases) EXPECT_EQ(json::dump(json::Json(c.v)), c.text) << c.text;
  EXPECT_EQ(json::dump(json::Json(std::nan(""))), "null");
}

// The invalid byte becomes the replacement character in the output instead of raising an error.
TEST(JsonWrite, InvalidUtf8IsReplacedNotThrown) {
  EXPECT_EQ(json::dump(json::Json(std::string("a\xFF" "b"))), "\"a\xEF\xBF\xBD" "b\"");
}

// A string literal as a writer that looks at one byte at a time writes it: invalid UTF-8
// repaired first, then '"', '\\' and the control characters escaped, everything else as it
// stands. Texts of every length around the vector scans' blocks, with the faulty sequence
// anywhere in them.
TEST(JsonWrite, StringsAsAByteAtATimeWriterWritesThem) {
  // This is the reference model: repair the encoding, then escape byte by byte exactly as
  // described above.
  const auto plain = [](std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    for (unsigned char c : corvane::unicode::to_valid_utf8(text)) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
    }
    return out + "\"";
  };
  const std::string pieces[] = {"a", "Z", " ", "/", "\"", "\\", "\n", "\t", "\x01", "\x1f", "\x7f", "\xC3\xA8",
                                "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "\xFF", "\xC3", "\xE2\x82",
                                "\xED\xA0\x80", "\xC0\xAF", "\x80", "\xF4\x90\x80\x80"};
  // Indices 0 to 14 are whole, valid pieces, and every piece after them is faulty.
  const std::size_t valid_pieces = 15;  // those before "\xFF"
  std::uint32_t seed = 12345;
  // A fixed linear congruential sequence makes every run build the same 4000 texts.
  const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 4000; ++round) {
    // The length is 0 to 199, but whole pieces are appended until it is reached, so a text can
    // overshoot it by one piece.
    const std::size_t length = next() % 200;
    // Every third round inserts one faulty piece at any offset, including the very end, since
    // there are size + 1 choices.
    const bool faulty = round % 3 == 0;
    std::string text;
    while (text.size() < length) text += pieces[next() % valid_pieces];
    if (faulty) text.insert(next() % (text.size() + 1), pieces[valid_pieces + next() % (std::size(pieces) - valid_pieces)]);
    // Starting from "[" checks that write_string appends to what is there rather than replacing
    // it.
    std::string written = "[";  // after other text, as the writers append
    json::write_string(written, text);
    ASSERT_EQ(written, "[" + plain(text)) << "round " << round;
    // The size helper must predict the written length exactly, quotes included, for faulty texts
    // as well.
    ASSERT_EQ(json::written_string_size(text), plain(text).size()) << "round " << round;
    // The checked writer is only given text that is already valid UTF-8.
    if (corvane::unicode::is_valid_utf8(text)) {
      std::string checked;
      json::write_checked_string(checked, text);
      ASSERT_EQ(checked, plain(text)) << "round " << round;
    }
  }
}

// A prewritten text is written as it stands wherever it lies, and handed back whole,
// the very buffer it was given; nothing else is taken for one.
TEST(JsonWrite, PrewrittenTextsAreWrittenAsTheyStandAndHandedBackWhole) {
  // Both writers copy the prewritten text verbatim; the pretty form does not re-indent its inside.
  const std::string text = "{\"a\":[1,\"perché 🔗\"],\"b\":null}";
  json::Json v = json::Json::object();
  v["x"] = json::prewritten(text);
  v["l"] = json::Json::array({json::prewritten("[]"), 2});
  EXPECT_EQ(json::dump(v), "{\"x\":" + text + ",\"l\":[[],2]}");
  EXPECT_EQ(json::dump_pretty(v), "{\n  \"x\": " + text + ",\n  \"l\": [\n    [],\n    2\n  ]\n}");

  // This is a 4 MiB quoted string. Its data pointer is recorded before the move, so an equal
  // pointer later proves the same allocation came back.
  std::string owned(4 << 20, 'x');
  owned.front() = '"';
  owned.back() = '"';
  const char* buffer = owned.data();
  json::Json answer = json::prewritten(std::move(owned));
  auto taken = json::take_prewritten(answer);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->data(), buffer);
  EXPECT_EQ(taken->size(), std::size_t{4} << 20);
  // Taking the text leaves a null behind, so a second take finds nothing.
  EXPECT_TRUE(answer.is_null());
  EXPECT_EQ(json::take_prewritten(answer), std::nullopt);

  // What a JSON text or a program's own values can be: none of them is prewritten.
  json::Json binary_like = json::Json::array({json::Json::binary({}, 0x4B), "x"});
  // Binary values, and ordinary values shaped like them, are not prewritten. take_prewritten must
  // return nothing and leave each one unchanged. other is a copy, so the list itself is never
  // touched.
  for (json::Json other : {json::Json("{}"), json::Json::array({"a", "b"}), json::Json::array({json::Json::binary({}), "x"}),
                           binary_like, json::Json::object({{"bytes", json::Json::array()}, {"subtype", 74}})}) {
    const json::Json before = other;
    EXPECT_EQ(json::take_prewritten(other), std::nullopt) << json::dump(before);
    EXPECT_EQ(other, before);
  }
}

// An object is accepted with unknown keys ignored and the optional b allowed to be absent, and an
// array is read in field order. Type errors come from read_string and read_bool and pass through
// unchanged.
TEST(JsonRead, RecordReaderErrorsAsTable) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"a":"x","b":true})", ""},
      {R"({"a":"x"})", ""},
      {R"({"a":"x","zz":1})", ""},
      {R"(["x",true])", ""},
      {R"({"b":true})", "missing field `a`"},
      {R"({"a":5})", "invalid type: integer `5`, expected a string"},
      {R"({"a":"x","b":null})", "invalid type: null, expected a boolean"},
      {R"({"a":"x","a":"y"})", "duplicate field `a`"},
      {R"(["x"])", "invalid length 1, expected struct R with 2 elements"},
      {R"(["x",true,3])", "invalid length 3, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct R"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct R"},
  };
  for (const auto& c : cases) {
    auto doc = json::parse(c.text);
    ASSERT_TRUE(doc.has_value()) << c.text;
    std::string a;
    bool b = false;
    // Each field has a name, a required flag and a callback that stores the value or returns the
    // cause of failure.
    const json::Field fields[] = {
        {"a", true,
         [&](const json::Json& v) -> std::optional<json::Cause> {
           auto s = json::read_string(v);
           if (!s) return s.error();
           a = *s;
           return std::nullopt;
         }},
        {"b", false,
         [&](const json::Json& v) -> std::optional<json::Cause> {
           auto x = json::read_bool(v);
           if (!x) return x.error();
           b = *x;
           return std::nullopt;
         }},
    };
    // The document itself is passed so read_record can detect the repeated "a".
    auto r = json::read_record(*doc, doc->root, "struct R", fields);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.has_value()) << c.text << ": " << (r ? "" : r.error());
      EXPECT_EQ(a, "x");
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), c.error) << c.text;
    }
  }
}

// 2^32 - 1 is the largest accepted value. 2^32 and -1 are value errors, while a float fails on its
// type even when it is whole.
TEST(JsonRead, U32Range) {
  EXPECT_EQ(*json::read_u32(json::Json(4294967295ull)), 4294967295u);
  EXPECT_EQ(json::read_u32(json::Json(4294967296ull)).error(), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(json::read_u32(json::Json(-1)).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(json::read_u32(json::Json(1.0)).error(), "invalid type: floating point `1.0`, expected u32");
}
