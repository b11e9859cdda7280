/*
 * Holds one record form, kOrderJSON, to three separate standards: literal text for what it writes,
 * a hand-written reader for what it reads, and random records for the round trip. kPartJSON nests
 * inside it as a list element, an optional, a plain member and a map value, so paths and decode
 * modes must pass through several levels. The keys in the forms and in the hand-written readers
 * must stay in step, or the two stop agreeing on texts that use the odd one.
 */
#include "core/base/json_form.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_roundtrip.h"

namespace shop {

// A unit type written as its integer.
struct Cents {
  // Zero counts as empty for OmitEmpty: the part s2 below is written without a price. A zero
  // inside a map is still an entry, so by_kind {2, {0}} gives "2":0.
  int64_t value = 0;
  bool operator==(const Cents&) const = default;
};
int64_t JSONScalar(Cents c) { return c.value; }
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Cents& out) {
  // Reading goes into a local first, so a wrong type or a negative number returns before out is
  // touched.
  int64_t v = 0;
  if (base::Status s = base::ReadJSONValue(value, path, mode, v); !s) return s;
  if (v < 0) return base::Fail(base::Errorf("shop: field %s: negative price", path.String()));
  out.value = v;
  return base::Ok();
}

// A type known by its ToJSON only.
struct Code {
  std::string text{};
  bool operator==(const Code&) const = default;
};
// JSONSampler calls this on Code{} to learn that the type is written as text, then makes random
// values by passing random text through the ReadJSON below.
base::json::value ToJSON(const Code& c) { return base::json::value(c.text); }
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Code& out) {
  return base::ReadJSON(value, path, mode, out.text);
}

// The fixed int32_t base makes each int32_t a valid value of the enum, which JSONSampler needs
// when it casts a random integer to it.
enum class Kind : int32_t { kNone = 0, kCard = 1, kQR = 2 };

struct Part {
  std::string sku = "unset";  // not a zero default: what a left-out key reads back as
  Cents price{};
  std::vector<int64_t> history{};
  bool operator==(const Part&) const = default;
};

struct Order {
  std::string id{};
  int64_t count = 0;
  std::string note{};
  std::vector<std::string> tags{};
  std::vector<std::string> labels{};
  std::vector<Part> parts{};
  std::optional<Part> special{};
  Part top{};
  // Entries are written in the map's numeric order, -1, 2, 10; sorted as text, "10" would come
  // before "2".
  std::map<int32_t, Cents> by_kind{};
  std::map<std::string, Part> named{};
  base::Time at{};
  Kind kind = Kind::kNone;
  Code code{};
  double ratio = 0;
  bool ok = false;
  uint32_t bits = 0;
  std::map<std::string, std::vector<std::string>> commands{};
  bool operator==(const Order&) const = default;
};

constexpr auto kPartJSON = base::JSONRecord<Part>(
    base::Field("sku", &Part::sku), base::OmitEmpty("price", &Part::price), base::OmitEmpty("history", &Part::history));

// Lists of commands written as null when empty.
base::json::value CommandsJSON(const std::map<std::string, std::vector<std::string>>& commands) {
  base::json::object out;
  for (const auto& [name, list] : commands) {
    // The null reads back as an empty list under the same name, so the round trip keeps an entry
    // such as "off".
    out[name] = list.empty() ? base::json::value(nullptr) : base::json::value(base::StringsJSON(list));
  }
  return out;
}

// The order of fields here is the order of keys in the text. The rule chosen decides what an empty
// member turns into: for Order{}, OmitEmpty drops note, NullIfEmpty gives "tags":null and Field
// gives "labels":[].
constexpr auto kOrderJSON = base::JSONRecord<Order>(
    base::Field("id", &Order::id), base::Field("count", &Order::count), base::OmitEmpty("note", &Order::note),
    base::NullIfEmpty("tags", &Order::tags), base::Field("labels", &Order::labels),
    base::OmitEmpty("parts", &Order::parts, kPartJSON), base::OmitEmpty("special", &Order::special, kPartJSON),
    base::Field("top", &Order::top, kPartJSON), base::OmitEmpty("byKind", &Order::by_kind),
    base::Field("named", &Order::named, kPartJSON), base::Field("at", &Order::at),
    base::OmitEmpty("kind", &Order::kind), base::OmitEmpty("code", &Order::code),
    base::OmitEmpty("ratio", &Order::ratio), base::OmitEmpty("ok", &Order::ok), base::Field("bits", &Order::bits),
    base::OmitEmpty("commands", &Order::commands,
                    base::JSONValue<std::map<std::string, std::vector<std::string>>>(CommandsJSON)));

// The same records read the way hand-written readers read them, to hold the form's reader to.
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Part& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Part& p) {
    r.Read("sku", p.sku).Read("price", p.price).Read("history", p.history);
  });
}
// The path starts empty, so messages begin at a key of the order. Calls follow the field order of
// kOrderJSON, which matters when a text has two faults, such as {"bits":-1,"count":"x"}: both
// readers must give the same message.
base::Status ReadByHand(const base::json::value& value, base::DecodeMode mode, Order& out) {
  return base::ReadJSONObject(value, {}, mode, out, [](base::ObjectReader& r, Order& o) {
    r.Read("id", o.id)
        .Read("count", o.count)
        .Read("note", o.note)
        .Read("tags", o.tags)
        .Read("labels", o.labels)
        .Read("parts", o.parts)
        .Read("special", o.special)
        .Read("top", o.top)
        .Read("byKind", o.by_kind)
        .Read("named", o.named)
        .Read("at", o.at)
        .Read("kind", o.kind)
        .Read("code", o.code)
        .Read("ratio", o.ratio)
        .Read("ok", o.ok)
        .Read("bits", o.bits)
        .Read("commands", o.commands);
  });
}

}  // namespace shop

namespace base {
namespace {

using shop::kOrderJSON;
using shop::Order;
using shop::Part;

TEST(JSONFormTest, WritesTheKeysInOrderByTheirRules) {
  // The 500000000 nanoseconds are written as .5, with trailing zeros cut, and the offset of 5 *
  // 3600 seconds as +05:00.
  const Time at = Time::FromCivil(2026, 12, 18, 10, 15, 20, 500000000, 5 * 3600);
  struct Case {
    const char* name;
    Order order;
    std::string want;
  } cases[] = {
      {"empty: lists as null or [], records always",
       {},
       R"({"id":"","count":0,"tags":null,"labels":[],"top":{"sku":"unset"},"named":{},)"
       R"("at":"0001-01-01T00:00:00Z","bits":0})"},
      {"every field",
       {.id = "o-1",
        .count = -7,
        .note = "<b>\"x\" & y</b>",
        .tags = {"a", "б"},
        .labels = {""},
        .parts = {{.sku = "s1", .price = {250}, .history = {1, 2}}, {.sku = "s2"}},
        .special = Part{.sku = "sp"},
        .top = {.sku = "t", .price = {5}},
        .by_kind = {{10, {7}}, {2, {0}}, {-1, {3}}},
        .named = {{"b", {.sku = "nb"}}, {"a", {.sku = "na"}}},
        .at = at,
        .kind = shop::Kind::kQR,
        .code = {"c\u2028"},
        .ratio = 0.125,
        .ok = true,
        .bits = 4294967295u,
        .commands = {{"on", {"A", "B"}}, {"off", {}}}},
       R"({"id":"o-1","count":-7,"note":"\u003cb\u003e\"x\" \u0026 y\u003c/b\u003e","tags":["a","б"],"labels":[""],)"
       R"("parts":[{"sku":"s1","price":250,"history":[1,2]},{"sku":"s2"}],"special":{"sku":"sp"},)"
       R"("top":{"sku":"t","price":5},"byKind":{"-1":3,"2":0,"10":7},)"
       R"("named":{"a":{"sku":"na"},"b":{"sku":"nb"}},"at":"2026-12-18T10:15:20.5+05:00","kind":2,)"
       R"("code":"c\u2028","ratio":0.125,"ok":true,"bits":4294967295,"commands":{"off":null,"on":["A","B"]}})"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = kOrderJSON.Text(c.order);
    // Text writes directly while Tree builds a json::value that is encoded afterwards; comparing
    // them first tells a difference between the two writers apart from a wrong expectation.
    EXPECT_EQ(text, MustEncodeJSON(kOrderJSON.Tree(c.order)));
    EXPECT_EQ(text, c.want);
  }
  // Appending continues the text it is given.
  std::string out = "[";
  kOrderJSON.Append(out, Order{});
  EXPECT_EQ(out, "[" + kOrderJSON.Text(Order{}));
}

TEST(JSONFormTest, ReadsAsTheObjectReaderDoes) {
  // Filled beforehand so that a kept, merged or emptied member shows. After {"top":{"price":6}},
  // for instance, top still has the sku "top" beside the new price.
  const Order before{.id = "kept",
                     .count = 3,
                     .tags = {"t"},
                     .parts = {{.sku = "p"}},
                     .top = {.sku = "top"},
                     .by_kind = {{1, {1}}},
                     .code = {"c"}};
  const char* texts[] = {
      R"({"id":"o","count":5,"tags":["a"],"parts":[{"sku":"x","price":3}],"top":{"price":6}})",
      R"({"id":"o","extra":1})",
      R"({"ID":"o","Count":5})",
      R"({"id":"exact","ID":"folded"})",
      R"({"Id":"first","ID":"last"})",
      R"({"count":"5"})",
      R"({"count":2.5})",
      R"({"bits":-1})",
      R"({"parts":[{"sku":"a"},{"price":-1}]})",
      R"({"parts":[{"sku":"a","history":[1,"2"]}]})",
      R"({"parts":[{"sku":"a","colour":"red"}]})",
      R"({"named":{"n":{"sku":1}}})",
      R"({"byKind":{"1":1,"card":2}})",
      R"({"special":{"sku":"s","price":"3"}})",
      R"({"special":null,"tags":null,"parts":null,"top":null,"byKind":null,"code":null})",
      R"({"parts":[null,{"sku":"s"}],"named":{"a":null}})",
      R"({"top":[]})",
      R"({"at":"yesterday"})",
      R"({"at":"2026-12-18T10:15:20+05:00","kind":2,"ratio":1.5,"ok":true,"code":"x"})",
      R"({"commands":{"on":["A"],"off":null}})",
      R"({"commands":{"on":"A"}})",
      R"({"count":5,"COUNT":6})",
      R"({"bits":-1,"count":"x"})",
      R"({"extra":1,"count":"x","more":2})",
      R"({"top":{"sku":"t"},"id":"o","extra":2,"Extra":3})",
      R"({"at":"2026-12-18T10:15:20Z","bits":7,"id":"x","count":1,"top":{"history":[3],"sku":"y"}})",
      R"({"parts":[{"sku":"a","price":"1"}],"special":{"sku":1}})",
      R"({"Parts":[{"SKU":"x"}]})",
      R"([1])",
      R"("text")",
      R"(null)",
  };
  for (const char* text : texts) {
    auto value = ParseJSON(text);
    ASSERT_TRUE(value) << text;
    for (DecodeMode mode : {DecodeMode::kStrict, DecodeMode::kLenient, DecodeMode::kStrictAnyCase}) {
      SCOPED_TRACE(std::string(text) + " mode " + std::to_string(static_cast<int>(mode)));
      Order by_hand = before, by_form = before;
      Status want = shop::ReadByHand(*value, mode, by_hand);
      Status got = kOrderJSON.Read(*value, {}, mode, by_form);
      // The message is built just when the check fails, and then exactly one status holds an
      // error: got if want succeeded, otherwise want.
      ASSERT_EQ(got.has_value(), want.has_value()) << (want ? got.error().Message() : want.error().Message());
      if (!want) {
        EXPECT_EQ(got.error().Message(), want.error().Message());
        EXPECT_TRUE(by_form == before);
      }
      EXPECT_TRUE(by_form == by_hand);
    }
  }
}

TEST(JSONFormTest, ReadsAFieldPathInMessages) {
  auto value = ParseJSON(R"({"orders":[{"id":"a"},{"parts":[{"sku":"x"},{"price":"9"}]}]})");
  ASSERT_TRUE(value);
  std::vector<Order> orders;
  ObjectReader r(*value, DecodeMode::kStrict);
  // The path grows level by level: FieldPath gives orders, the list adds [1], and the forms add
  // parts[1].price. The type named is int64 because Cents reads through an int64_t. Keep holds the
  // error until Finish returns it.
  r.Keep(ReadJSONValue(*r.Raw("orders"), r.FieldPath("orders"), r.Mode(), orders, kOrderJSON));
  EXPECT_EQ(r.Finish().error().Message(),
            "json: cannot unmarshal string into field orders[1].parts[1].price of type int64");
  // orders[0] has no fault of its own, yet the list must not receive it when a later element
  // fails.
  EXPECT_TRUE(orders.empty());
}

// The mask on prices clears the sign bit, so -1 becomes INT64_MAX and INT64_MIN becomes 0.
// Negating instead would overflow on INT64_MIN.
TEST(JSONFormTest, WhatIsWrittenReadsBack) {
  // Prices the reader takes: none below zero.
  auto prices = [](auto& sampler, shop::Cents& c) { c.value = sampler.template Integer<int64_t>() & INT64_MAX; };
  // The fixed seed 7 makes a failing round repeatable on the same standard library. JSONSampler
  // tries prices before its own rules; without it a negative Cents would be refused by ReadJSON
  // and the sampler would abort the run.
  Status s = CheckJSONRoundTrip(kOrderJSON, 500, 7, prices);
  EXPECT_TRUE(s) << s.error().Message();
}

}  // namespace
}  // namespace base
