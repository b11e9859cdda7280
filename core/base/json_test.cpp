/*
 * Pins JSON decoding and encoding to exact results: values, whole error messages, byte offsets and
 * output text, so a change of wording in the reader breaks the tables here. Decoding runs through
 * ParseJSON, then a chain of ObjectReader reads, then Finish, which returns the error;
 * DecodeRecord does this for flat records and DecodeBasket for nested ones. DecodeJSON is then
 * compared with that longer path, over repeated rounds and with one decode inside another, because
 * parsing can share a scratch buffer within a thread. The last tests check the text written for
 * numbers, strings and whole documents.
 */
#include "core/base/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

namespace base {
namespace {

struct Record {
  std::string processId;
  int64_t amount = 0;
  bool ok = false;
  std::vector<std::string> tags;
  Time at;
  // Narrower than amount, for the range check: 3000000000 fits an int64_t but is above the int32_t
  // limit of 2147483647.
  int32_t small = 0;
};

// A parse error returns before r is touched. Errors of the chained reads surface in Finish, which
// has to come last because in the strict modes it also refuses keys that no read asked for.
Status DecodeRecord(std::string_view text, DecodeMode mode, Record& r) {
  auto v = ParseJSON(text);
  if (!v) return Fail(v.error());
  ObjectReader reader(*v, mode);
  reader.Read("processId", r.processId)
      .Read("amount", r.amount)
      .Read("ok", r.ok)
      .Read("tags", r.tags)
      .Read("at", r.at)
      .Read("small", r.small);
  return reader.Finish();
}

// kStrict wants the exact spelling of a key and refuses unknown ones, kLenient accepts other case
// and skips unknown keys, and kStrictAnyCase accepts other case but still refuses unknown keys.
// Messages use the spelling the reader asked for, so "Tags" is reported as tags[1]. The number
// 1e400 fails in ParseJSON, before any field is read, so its message names none.
TEST(JSONTest, StrictAndLenientDecoding) {
  struct Case {
    const char* name;
    const char* text;
    DecodeMode mode;
    std::string err;  // empty: decodes
  } cases[] = {
      {"strict exact", R"({"processId":"p","amount":5})", DecodeMode::kStrict, ""},
      {"strict unknown key", R"({"processId":"p","extra":1})", DecodeMode::kStrict, R"(json: unknown field "extra")"},
      {"strict case differs", R"({"processid":"p"})", DecodeMode::kStrict, R"(json: unknown field "processid")"},
      {"lenient unknown ignored", R"({"extra":[1,2],"amount":5})", DecodeMode::kLenient, ""},
      {"wrong type", R"({"amount":"5"})", DecodeMode::kStrict,
       "json: cannot unmarshal string into field amount of type int64"},
      {"fraction for integer", R"({"amount":2.5})", DecodeMode::kStrict,
       "json: cannot unmarshal number 2.5 into field amount of type int64"},
      {"out of range", R"({"small":3000000000})", DecodeMode::kStrict,
       "json: cannot unmarshal number 3000000000 into field small of type int32"},
      {"element type", R"({"tags":["a",1]})", DecodeMode::kStrict,
       "json: cannot unmarshal number 1 into field tags[1] of type string"},
      {"bad time", R"({"at":"yesterday"})", DecodeMode::kStrict,
       R"(json: field at: time: cannot parse "yesterday" as RFC 3339)"},
      {"not an object", R"([1])", DecodeMode::kStrict, "json: cannot unmarshal array into a value of type object"},
      {"huge number", R"({"amount":1e400})", DecodeMode::kStrict, "json: a number is out of range"},
      {"any case folds", R"({"PROCESSID":"p","Amount":5})", DecodeMode::kStrictAnyCase, ""},
      {"any case unknown key", R"({"processId":"p","Extra":1})", DecodeMode::kStrictAnyCase,
       R"(json: unknown field "Extra")"},
      {"any case second spelling is known", R"({"amount":5,"AMOUNT":6})", DecodeMode::kStrictAnyCase, ""},
      {"any case nested type error", R"({"Tags":["a",1]})", DecodeMode::kStrictAnyCase,
       "json: cannot unmarshal number 1 into field tags[1] of type string"},
  };
  for (const Case& c : cases) {
    Record r;
    Status got = DecodeRecord(c.text, c.mode, r);
    if (c.err.empty()) {
      EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().Message();
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
    }
  }
  EXPECT_FALSE(ParseJSON("{\"a\":1,}").has_value());
}

// An exact key wins wherever it stands; without one the last folded spelling wins, and of two
// exact keys the last. So PROCESSID, processId, Processid gives the middle value.
TEST(JSONTest, LenientMatchesCaseAndPrefersExact) {
  Record r;
  ASSERT_TRUE(DecodeRecord(R"({"processid":"folded","AMOUNT":7})", DecodeMode::kLenient, r).has_value());
  EXPECT_EQ(r.processId, "folded");
  EXPECT_EQ(r.amount, 7);
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {R"({"processid":"folded","processId":"exact"})", "exact"},
      {R"({"processId":"exact","processid":"folded"})", "exact"},
      {R"({"processid":"first","PROCESSID":"last"})", "last"},
      {R"({"PROCESSID":"a","processId":"exact","Processid":"b"})", "exact"},
      {R"({"processId":"first","processId":"last"})", "last"},
  };
  for (const Case& c : cases) {
    Record got;
    ASSERT_TRUE(DecodeRecord(c.text, DecodeMode::kLenient, got).has_value()) << c.text;
    EXPECT_EQ(got.processId, c.want) << c.text;
  }
}

// The reader looks first at the key after the one it found last; any other order still finds
// each key, and strict mode still names the one never read.
TEST(JSONTest, KeysInAnyOrderReachTheirFields) {
  // In the first text each key follows the one read before it, in the reversed one none does, and
  // in the third just tags does, right after ok. This takes the reader through both its guess and
  // its search.
  const char* texts[] = {
      R"({"processId":"p","amount":5,"ok":true,"tags":["t"],"at":"2026-12-18T10:00:00Z","small":3})",
      R"({"small":3,"at":"2026-12-18T10:00:00Z","tags":["t"],"ok":true,"amount":5,"processId":"p"})",
      R"({"amount":5,"small":3,"processId":"p","at":"2026-12-18T10:00:00Z","ok":true,"tags":["t"]})",
  };
  for (const char* text : texts) {
    Record r;
    ASSERT_TRUE(DecodeRecord(text, DecodeMode::kStrict, r).has_value()) << text;
    EXPECT_EQ(r.processId, "p") << text;
    EXPECT_EQ(r.amount, 5) << text;
    EXPECT_TRUE(r.ok) << text;
    EXPECT_EQ(r.tags, std::vector<std::string>{"t"}) << text;
    EXPECT_EQ(r.at.FormatRFC3339(), "2026-12-18T10:00:00Z") << text;
    EXPECT_EQ(r.small, 3) << text;
  }
  Record r;
  auto st = DecodeRecord(R"({"amount":5,"extra":1,"processId":"p"})", DecodeMode::kStrict, r);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Message(), "json: unknown field \"extra\"");
}

// Spellings passed over are still known keys: AMOUNT and Amount raise no error beside amount. The
// second decode reuses r, which holds 5, so the 7 must come from the last folded key.
TEST(JSONTest, StrictAnyCasePrefersTheExactKey) {
  Record r;
  ASSERT_TRUE(DecodeRecord(R"({"AMOUNT":6,"amount":5,"Amount":7})", DecodeMode::kStrictAnyCase, r).has_value());
  EXPECT_EQ(r.amount, 5);
  ASSERT_TRUE(DecodeRecord(R"({"AMOUNT":6,"Amount":7})", DecodeMode::kStrictAnyCase, r).has_value());
  EXPECT_EQ(r.amount, 7);
}

// Parsing stops after the first complete value and ignores what follows, where ParseJSON reports
// extra data. In the two incomplete texts the offset equals the length, 5 and 0, as the input ran
// out there.
TEST(JSONTest, ParseFirstJSONReadsOneValue) {
  struct Case {
    const char* text;
    const char* want;  // the value's text, or the error
  } cases[] = {
      {R"({"a":1} trailing words)", R"({"a":1})"},
      {"[1,2][3]", "[1,2]"},
      {"  7\n", "7"},
      {R"({"a":)", "json: incomplete JSON at offset 5"},
      {"", "json: incomplete JSON at offset 0"},
  };
  for (const Case& c : cases) {
    auto v = ParseFirstJSON(c.text);
    EXPECT_EQ(v ? MustEncodeJSON(*v) : v.error().Message(), c.want) << c.text;
  }
  EXPECT_FALSE(ParseJSON(R"({"a":1} trailing words)").has_value());
}

TEST(JSONTest, NestedPathsAndNulls) {
  auto v = ParseJSON(R"({"store":{"name":5},"keep":null})");
  ASSERT_TRUE(v.has_value());
  std::string name, keep = "old";
  ObjectReader reader(*v, DecodeMode::kStrict);
  reader.Read("keep", keep);
  // A nested object read by hand needs three things handed on: the path, so the message says
  // store.name; the mode; and the returned status, which would be lost before Finish without Keep.
  reader.Keep(ReadJSONObject(*reader.Raw("store"), reader.FieldPath("store"), reader.Mode(), name,
                             [](ObjectReader& store, std::string& n) { store.Read("name", n); }));
  EXPECT_EQ(reader.Finish().error().Message(), "json: cannot unmarshal number 5 into field store.name of type string");
  EXPECT_EQ(keep, "old");

  Record r;
  ASSERT_TRUE(DecodeRecord(R"({"tags":["a",null,"b"]})", DecodeMode::kStrict, r).has_value());
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "", "b"}));
}

TEST(JSONTest, ReadsBadTextInStringsAsReplacementCharacters) {
// A macro so that it joins with the string literals around it. In the first case the literal is
// split after \xff because the b that follows is a hex digit and would be taken into the escape.
#define FFFD "\xef\xbf\xbd"  // U+FFFD
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the document written again
  } cases[] = {
      {"invalid byte",
       "[\"a\xff"
       "b\"]",
       "[\"a" FFFD "b\"]"},
      {"truncated sequence", "[\"\xe2\x82\"]", "[\"" FFFD FFFD "\"]"},
      {"encoded surrogate", "[\"\xed\xa0\x80\"]", "[\"" FFFD FFFD FFFD "\"]"},
      {"lone leading surrogate", R"(["\ud800"])", "[\"" FFFD "\"]"},
      {"lone trailing surrogate", R"(["x\udc00y"])", "[\"x" FFFD "y\"]"},
      {"leading then letter", R"(["\uD800\u0041"])", "[\"" FFFD "A\"]"},
      {"leading then pair", R"(["\ud800\ud83d\ude00"])", "[\"" FFFD "\xf0\x9f\x98\x80\"]"},
      {"pair kept", R"(["\ud83d\ude00"])", "[\"\xf0\x9f\x98\x80\"]"},
      {"escaped backslash is not an escape", R"(["\\ud800","\ud800"])", "[\"\\\\ud800\",\"" FFFD "\"]"},
      {"in a key", "{\"k\xff\":1,\"\\udc00\":2}", "{\"k" FFFD "\":1,\"" FFFD "\":2}"},
      {"keys that become equal", "{\"\xfe\":1,\"a\":2,\"\xff\":3}", "{\"" FFFD "\":3,\"a\":2}"},
  };
  for (const Case& c : cases) {
    auto v = ParseJSON(c.text);
    ASSERT_TRUE(v.has_value()) << c.name << ": " << v.error().Message();
    EXPECT_EQ(EncodeJSON(*v), c.want) << c.name;
  }
#undef FFFD
}

TEST(JSONTest, ParseErrorsGiveTheByteOffset) {
  struct Case {
    std::string text;
    std::string err;
    size_t offset;
  } cases[] = {
      {R"({"a":1,})", "json: syntax error at offset 7", 7}, {"[1,2] x", "json: extra data at offset 6", 6},
      {"[1,2", "json: incomplete JSON at offset 4", 4},     {"[\xff]", "json: syntax error at offset 1", 1},
      {"[\"\xff\",]", "json: syntax error at offset 5", 5}, {R"(["\ud800",x])", "json: syntax error at offset 10", 10},
      {"\"a\x01\"", "json: syntax error at offset 2", 2},
  };
  for (const Case& c : cases) {
    auto v = ParseJSON(c.text);
    ASSERT_FALSE(v.has_value()) << c.text;
    EXPECT_EQ(v.error().Message(), c.err) << c.text;
    const JSONSyntaxError* detail = As<JSONSyntaxError>(v.error());
    ASSERT_NE(detail, nullptr) << c.text;
    EXPECT_EQ(detail->offset, c.offset) << c.text;
  }
}

// A type of a module of its own, read through its own ReadJSON.
namespace shop {
struct Price {
  int64_t tiyn = 0;
  bool operator==(const Price&) const = default;
};
struct Item {
  std::string sku{};
  Price price{};
  std::vector<Price> history{};
  bool operator==(const Item&) const = default;
};
// Found by argument-dependent lookup in the namespace of Price. The error it makes must reach the
// caller with its own text and the full path, as in "shop: field items[1].price: negative price".
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Price& out) {
  int64_t tiyn = 0;
  if (Status s = ReadJSONValue(value, path, mode, tiyn); !s) return s;
  if (tiyn < 0) return Fail(Errorf("shop: field %s: negative price", path.String()));
  out.tiyn = tiyn;
  return Ok();
}
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Item& out) {
  return ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Item& item) {
    r.Read("sku", item.sku).Read("price", item.price).Read("history", item.history);
  });
}
}  // namespace shop

// Members other than special start filled, so a test can tell keeping from emptying from
// replacing.
struct Basket {
  std::vector<shop::Item> items{{.sku = "old", .price = {1}, .history = {}}};
  std::map<std::string, shop::Price> prices{{"old", {1}}};
  std::map<int32_t, std::string> names{{9, "nine"}};
  std::optional<shop::Item> special;
  std::vector<std::string> tags{"x", "y", "z"};
  shop::Item top{.sku = "top", .price = {5}, .history = {{4}}};
  bool operator==(const Basket&) const = default;
};

Status DecodeBasket(std::string_view text, DecodeMode mode, Basket& b) {
  auto v = ParseJSON(text);
  if (!v) return Fail(v.error());
  ObjectReader r(*v, mode);
  r.Read("items", b.items)
      .Read("prices", b.prices)
      .Read("names", b.names)
      .Read("special", b.special)
      .Read("tags", b.tags)
      .Read("top", b.top);
  return r.Finish();
}

// Lists and maps are replaced, records are merged: {"tags":["a"]} drops x, y and z, while
// {"top":{"price":6}} keeps the sku and history of top. A null empties a list, map or optional but
// leaves a record alone, and as an element of a list or map it gives a zero value.
TEST(JSONTest, ListsMapsAndRecordsAreReplacedWhole) {
  const Basket before;
  // want changes a default Basket into the expected one; nullptr marks a text whose read must
  // fail, here because an object stands where a Price reads a number.
  struct Case {
    const char* name;
    const char* text;
    std::function<void(Basket&)> want;  // applied to a fresh Basket
  } cases[] = {
      {"absent keeps all", "{}", [](Basket&) {}},
      {"null empties lists, maps, optionals", R"({"items":null,"prices":null,"names":null,"tags":null,"special":null})",
       [](Basket& b) {
         b.items.clear();
         b.prices.clear();
         b.names.clear();
         b.tags.clear();
       }},
      {"null leaves a record", R"({"top":null})", [](Basket&) {}},
      {"[] empties", R"({"tags":[],"items":[]})",
       [](Basket& b) {
         b.tags.clear();
         b.items.clear();
       }},
      {"list replaced, not merged", R"({"tags":["a"]})", [](Basket& b) { b.tags = {"a"}; }},
      {"null element is the zero value", R"({"tags":["a",null],"items":[null,{"sku":"s"}]})",
       [](Basket& b) {
         b.tags = {"a", ""};
         b.items = {shop::Item{}, shop::Item{.sku = "s"}};
       }},
      {"map replaced", R"({"prices":{"milk":{"x":1}}})", nullptr},
      {"map of own type", R"({"prices":{"milk":250,"bread":null}})",
       [](Basket& b) {
         b.prices = {{"milk", {250}}, {"bread", {0}}};
       }},
      {"integer keys", R"({"names":{"-2":"minus two","7":"seven"}})",
       [](Basket& b) {
         b.names = {{-2, "minus two"}, {7, "seven"}};
       }},
      {"optional set", R"({"special":{"sku":"s","price":3}})",
       [](Basket& b) { b.special = shop::Item{.sku = "s", .price = {3}}; }},
      {"record merged field by field", R"({"top":{"price":6}})", [](Basket& b) { b.top.price = {6}; }},
      {"nested list in record replaced", R"({"top":{"history":[{"x":1}]}})", nullptr},
  };
  for (const Case& c : cases) {
    Basket got;
    Status s = DecodeBasket(c.text, DecodeMode::kLenient, got);
    if (!c.want) {
      EXPECT_FALSE(s.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(s.has_value()) << c.name << ": " << s.error().Message();
    Basket want;
    c.want(want);
    EXPECT_TRUE(got == want) << c.name;
  }
  EXPECT_TRUE(Basket() == before);
}

TEST(JSONTest, FailedReadsLeaveTheTargetUnchanged) {
  // Each text has a single top-level key, so the comparison with Basket() is about the member
  // whose read failed. A bad map key is reported under the map itself, field names, with the key
  // shown as a number.
  struct Case {
    const char* text;
    std::string err;
  } cases[] = {
      {R"({"tags":["a",1]})", "json: cannot unmarshal number 1 into field tags[1] of type string"},
      {R"({"tags":{}})", "json: cannot unmarshal object into field tags of type array"},
      {R"({"items":[{"sku":"a"},{"price":-1}]})", "shop: field items[1].price: negative price"},
      {R"({"items":[{"sku":"a","history":[1,"2"]}]})",
       "json: cannot unmarshal string into field items[0].history[1] of type int64"},
      {R"({"prices":{"milk":1,"bread":"2"}})", "json: cannot unmarshal string into field prices.bread of type int64"},
      {R"({"names":{"1":"one","card":"x"}})", "json: cannot unmarshal number card into field names of type int32"},
      {R"({"names":{"3000000000":"x"}})", "json: cannot unmarshal number 3000000000 into field names of type int32"},
      {R"({"special":{"sku":"s","price":"3"}})",
       "json: cannot unmarshal string into field special.price of type int64"},
      {R"({"top":{"sku":"new","price":-5}})", "shop: field top.price: negative price"},
      {R"({"top":[]})", "json: cannot unmarshal array into field top of type object"},
  };
  for (const Case& c : cases) {
    Basket got;
    Status s = DecodeBasket(c.text, DecodeMode::kLenient, got);
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error().Message(), c.err) << c.text;
    EXPECT_TRUE(got == Basket()) << c.text;
  }
}

// The basket read as a record, for DecodeJSON.
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Basket& out) {
  // Must ask for the same keys as DecodeBasket, since the next test expects the same values and
  // messages from both.
  return ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Basket& b) {
    r.Read("items", b.items)
        .Read("prices", b.prices)
        .Read("names", b.names)
        .Read("special", b.special)
        .Read("tags", b.tags)
        .Read("top", b.top);
  });
}

TEST(JSONTest, DecodeJSONReadsAsParseThenRead) {
  // Some 370,000 bytes of text with 5000 items, far more than the small texts before it need. What
  // does not fit the scratch buffer is counted, and a larger one is allocated for later decodes if
  // the total stays within kMaxScratch.
  const std::string big = [] {
    std::string text = R"({"items":[)";
    for (int i = 0; i < 5000; ++i) {
      text += (i ? "," : "") + std::string(R"({"sku":"a long enough sku to need its own memory )") + std::to_string(i) +
              R"(","history":[1,2,3]})";
    }
    return text + "]}";
  }();
  // The order matters: a small text runs right after big, when the buffer may just have been
  // replaced, and big + "," fails at its last byte, after a complete value was parsed.
  struct Case {
    std::string text;
    DecodeMode mode;
  } cases[] = {
      {R"({"tags":["a",null],"items":[null,{"sku":"s","price":2}],"special":{"sku":"o"}})", DecodeMode::kStrict},
      {R"({"prices":{"milk":250,"bread":null},"names":{"-2":"minus two"},"top":{"price":6}})", DecodeMode::kStrict},
      {R"({"ITEMS":[{"SKU":"s"}],"extra":1})", DecodeMode::kLenient},
      {R"({"items":[{"sku":"a","colour":"red"}]})", DecodeMode::kStrict},
      {R"({"items":[{"sku":"a"},{"price":-1}]})", DecodeMode::kLenient},
      {R"({"special":{"sku":"s","price":"3"}})", DecodeMode::kLenient},
      {R"({"top":[]})", DecodeMode::kLenient},
      {R"([1])", DecodeMode::kLenient},
      {R"({"tags":["a",1]})", DecodeMode::kStrictAnyCase},
      {R"({"tags":["a"],)", DecodeMode::kLenient},
      {"{\"tags\":[\"a\xff\",\"\\ud800\"]}", DecodeMode::kStrict},
      {"{\"tags\":[\"\xff\"],\"items\":[{\"price\":1e400}]}", DecodeMode::kLenient},
      {R"({"top":{"history":[1e400]}})", DecodeMode::kLenient},
      {big, DecodeMode::kStrict},
      {R"({"tags":["after the big one"]})", DecodeMode::kStrict},
      {big + ",", DecodeMode::kStrict},
  };
  // Twice over, so that the second round parses into memory the first one grew.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const std::string name = c.text.substr(0, 60);
      Basket want;
      Status want_status = DecodeBasket(c.text, c.mode, want);
      Basket got;
      Status got_status = DecodeJSON(c.text, c.mode, got);
      ASSERT_EQ(got_status.has_value(), want_status.has_value()) << name;
      if (!want_status) {
        EXPECT_EQ(got_status.error().Message(), want_status.error().Message()) << name;
        const JSONSyntaxError* want_at = As<JSONSyntaxError>(want_status.error());
        const JSONSyntaxError* got_at = As<JSONSyntaxError>(got_status.error());
        // Both paths must agree on whether the error carries an offset; as an ASSERT this also
        // keeps got_at from being null below.
        ASSERT_EQ(got_at != nullptr, want_at != nullptr) << name;
        if (want_at) {
          EXPECT_EQ(got_at->offset, want_at->offset) << name;
        }
        EXPECT_TRUE(got == Basket()) << name;  // a failed read leaves the target unchanged
      } else {
        EXPECT_TRUE(got == want) << name;
      }
    }
  }
}

// A reader that decodes a JSON text held in the document while the document's own decode is
// still reading.
struct Envelope {
  std::vector<shop::Item> inner;
  std::string after;
};
Status ReadJSON(const json::value& value, const JSONPath& path, DecodeMode mode, Envelope& out) {
  return ReadJSONObject(value, path, mode, out, [](ObjectReader& r, Envelope& e) {
    std::string text;
    r.Read("inner", text);
    // Guards against an absent or null key, which leaves text empty: decoding that would add a
    // misleading error, incomplete JSON at offset 0. For a value of another type, the Read above
    // has already noted the error.
    if (const json::value* raw = r.Raw("inner"); raw && raw->is_string()) {
      // The outer tree may still occupy this thread's scratch buffer, so the inner decode must not
      // reuse it; ScratchBuffer checks in_use and leaves a buffer already held alone. The path
      // starts empty, so errors are placed within the inner text, as [0].sku.
      r.Keep(DecodeJSONWith(text, [&](const json::value& v) { return ReadJSONValue(v, {}, r.Mode(), e.inner); }));
    }
    // Read after the inner decode, so that damage to the outer tree would show.
    r.Read("after", e.after);
  });
}

TEST(JSONTest, DecodeJSONInsideADecode) {
  std::string inner = R"([{"sku":"first"},{"sku":"second","price":2}])";
  json::object doc{{"inner", inner}, {"after", "read after the inner text"}};
  Envelope got;
  ASSERT_TRUE(DecodeJSON(MustEncodeJSON(doc), DecodeMode::kStrict, got).has_value());
  ASSERT_EQ(got.inner.size(), 2u);
  EXPECT_EQ(got.inner[1].sku, "second");
  EXPECT_EQ(got.inner[1].price.tiyn, 2);
  EXPECT_EQ(got.after, "read after the inner text");

  // got still holds the two items of the first decode, and the failed one must leave them.
  doc["inner"] = "[{\"sku\":1}]";
  Status s = DecodeJSON(MustEncodeJSON(doc), DecodeMode::kStrict, got);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), "json: cannot unmarshal number 1 into field [0].sku of type string");
  EXPECT_EQ(got.inner.size(), 2u);
}

TEST(JSONTest, StrictModeReachesNestedRecords) {
  Basket got;
  Status s = DecodeBasket(R"({"items":[{"sku":"a","colour":"red"}]})", DecodeMode::kStrict, got);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Message(), R"(json: unknown field "colour")");
  EXPECT_TRUE(DecodeBasket(R"({"items":[{"sku":"a","colour":"red"}]})", DecodeMode::kLenient, got).has_value());

  // More keys than fit the reader's small set of read keys.
  std::string text = "{";
  for (int i = 0; i < 100; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"extra\":0}";
  auto v = ParseJSON(text);
  ASSERT_TRUE(v.has_value());
  ObjectReader r(*v, DecodeMode::kStrict);
  int sum = 0;
  for (int i = 0; i < 100; ++i) {
    int k = 0;
    r.Read("k" + std::to_string(i), k);
    sum += k;
  }
  EXPECT_EQ(sum, 4950);
  // A read key that the reader lost track of would be reported here in place of extra.
  EXPECT_EQ(r.Finish().error().Message(), R"(json: unknown field "extra")");
}

// Keys keep insertion order, b before a. PutOmitEmpty drops "", 0 and an empty array, while the
// zero time is put directly and is written in full. With default options <, > and & are escaped.
TEST(JSONTest, EncodesLikeGo) {
  json::object o;
  o["b"] = "<a href=\"x\">&</a>";
  o["a"] = "Молоко\n\t\x01\xff";
  o["sep"] = "\xe2\x80\xa8";
  PutOmitEmpty(o, "empty", "");
  PutOmitEmpty(o, "zero", 0);
  PutOmitEmpty(o, "list", json::array{});
  PutOmitEmpty(o, "n", 3);
  o["at"] = TimeJSON(Time());
  EXPECT_EQ(MustEncodeJSON(o),
            R"({"b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":"Молоко\n\t\u0001\ufffd","sep":"\u2028",)"
            R"("n":3,"at":"0001-01-01T00:00:00Z"})");
  json::object nested;
  nested["list"] = json::array{1, 2};
  nested["empty"] = json::array{};
  nested["obj"] = json::object{{"k", true}};
  EXPECT_EQ(MustEncodeJSON(nested, {.prefix = "", .indent = "  "}),
            "{\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": [],\n  \"obj\": {\n    \"k\": true\n  }\n}");
}

TEST(JSONEncodeTest, FloatsAsGoWritesThem) {
  struct Case {
    double in;
    const char* want;
  };
  // Plain digits are used from 1e-6 up to but not including 1e21, and an exponent outside that, so
  // the cases sit on both sides of each limit. Digits are the shortest that read back as the same
  // double, the exponent has no padding zero (1e-7), and -0 keeps its sign.
  const Case cases[] = {
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {-1e21, "-1e+21"},
      {590295810358705651712.0, "590295810358705700000"},  // 2^69: shortest digits, then zeros
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1.5e-10, "1.5e-10"},
      {0.1, "0.1"},
      {0.000123, "0.000123"},
      {123456789.0, "123456789"},
      {45000.5, "45000.5"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {0.0, "0"},
      {-0.0, "-0"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NumberText(json::value(c.in)), c.want) << c.want;
    auto text = EncodeJSON(json::array{c.in, 1});
    ASSERT_TRUE(text.has_value()) << c.want;
    EXPECT_EQ(*text, std::string("[") + c.want + ",1]");
  }
}

TEST(JSONEncodeTest, RefusesNonFiniteNumbers) {
  struct Case {
    double in;
    const char* want;
  };
  // JSON has no way to write these values, so the encoder returns an error with Go's names for
  // them.
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const Case& c : cases) {
    // Deep inside a document, after text that was already written.
    json::value doc = json::object{{"a", "x"}, {"b", json::array{1, json::object{{"c", c.in}}}}};
    for (const EncodeOptions& options : {EncodeOptions{}, EncodeOptions{.prefix = "", .indent = "  "}}) {
      auto text = EncodeJSON(doc, options);
      ASSERT_FALSE(text.has_value()) << *text;
      EXPECT_EQ(text.error().Message(), c.want);
    }
  }
}

TEST(JSONEncodeTest, StringsAsGoWritesThem) {
  struct Case {
    // A std::string with an explicit length serves the last case: built from a plain literal, it
    // would stop at the nul and lose "end".
    std::string in;
    // Turns the escaping of <, > and & on or off; U+2028 and U+2029 are escaped even when it is
    // off.
    bool escape_html;
    std::string want;
  };
  const Case cases[] = {
      {"plain ascii", true, R"("plain ascii")"},
      {"Сүт 2,5%", true, R"("Сүт 2,5%")"},
      {"a<b>&c", true, R"("a\u003cb\u003e\u0026c")"},
      {"a<b>&c", false, R"("a<b>&c")"},
      {"q\"b\\s/\b\f\n\r\t\x1f\x7f", true,
       R"("q\"b\\s/\b\f\n\r\t\u001f)"
       "\x7f\""},
      {"\xd0", true, R"("\ufffd")"},                                // a two-byte lead cut off at the end
      {"\xd0\x41", true, R"("\ufffdA")"},                           // a lead not followed by a continuation
      {"\xc0\x80\xc1\xbf", true, R"("\ufffd\ufffd\ufffd\ufffd")"},  // overlong forms
      {"\xed\xa0\x80", true, R"("\ufffd\ufffd\ufffd")"},            // a surrogate
      {"\xe2\x80\xa8\xe2\x80\xa9", false, R"("\u2028\u2029")"},
      {"€ \xf0\x9f\x8d\x9e Ж", true, "\"€ \xf0\x9f\x8d\x9e Ж\""},
      {std::string("nul\0end", 7), true, R"("nul\u0000end")"},
  };
  for (const Case& c : cases) {
    EncodeOptions options;
    options.escape_html = c.escape_html;
    EXPECT_EQ(MustEncodeJSON(json::value(c.in), options), c.want) << c.in;
  }
}

}  // namespace
}  // namespace base
