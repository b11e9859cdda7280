#include "core/base/json.h"

#include <gtest/gtest.h>

namespace base {
namespace {

struct Record {
  std::string processId;
  int64_t amount = 0;
  bool ok = false;
  std::vector<std::string> tags;
  Time at;
  int32_t small = 0;
};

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
  EXPECT_FALSE(ParseJSON("{\"a\":\"\xff\"}").has_value());
}

TEST(JSONTest, LenientMatchesCaseAndPrefersExact) {
  Record r;
  ASSERT_TRUE(DecodeRecord(R"({"processid":"folded","AMOUNT":7})", DecodeMode::kLenient, r).has_value());
  EXPECT_EQ(r.processId, "folded");
  EXPECT_EQ(r.amount, 7);
  Record both;
  ASSERT_TRUE(DecodeRecord(R"({"processid":"folded","processId":"exact"})", DecodeMode::kLenient, both));
  EXPECT_EQ(both.processId, "exact");
}

TEST(JSONTest, NestedPathsAndNulls) {
  auto v = ParseJSON(R"({"store":{"name":5},"keep":null})");
  ASSERT_TRUE(v.has_value());
  std::string name, keep = "old";
  ObjectReader reader(*v, DecodeMode::kStrict);
  reader.Read("keep", keep).Object("store", [&](ObjectReader& store) { return store.Read("name", name).Finish(); });
  EXPECT_EQ(reader.Finish().error().Message(), "json: cannot unmarshal number 5 into field store.name of type string");
  EXPECT_EQ(keep, "old");

  Record r;
  ASSERT_TRUE(DecodeRecord(R"({"tags":["a",null,"b"]})", DecodeMode::kStrict, r).has_value());
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "", "b"}));
}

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
    std::string in;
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
