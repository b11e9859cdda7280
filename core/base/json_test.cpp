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
  EXPECT_EQ(EncodeJSON(o),
            R"({"b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","a":"Молоко\n\t\u0001\ufffd","sep":"\u2028",)"
            R"("n":3,"at":"0001-01-01T00:00:00Z"})");
  json::object nested;
  nested["list"] = json::array{1, 2};
  nested["empty"] = json::array{};
  nested["obj"] = json::object{{"k", true}};
  EXPECT_EQ(EncodeJSON(nested, {.prefix = "", .indent = "  "}),
            "{\n  \"list\": [\n    1,\n    2\n  ],\n  \"empty\": [],\n  \"obj\": {\n    \"k\": true\n  }\n}");
}

}  // namespace
}  // namespace base
