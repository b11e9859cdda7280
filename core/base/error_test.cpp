/*
 * Checks error identity, wrapping, typed details and formatting. The file-level errors are shared,
 * read-only targets: tests wrap them with Errorf, then search the resulting chain by identity or
 * detail type. Formatting and system texts are compared as whole strings.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/base/format.h"
#include "core/base/text.h"

namespace base {
namespace {

const Error kErrEmpty = Error::New("basket: empty");
const Error kErrOther = Error::New("basket: empty");  // same text, other identity

// Built during static initialisation from another file's sentinel: this file is initialised
// before the base library's, so a namespace-scope sentinel there would not exist yet.
const Error kWrappedAtStartUp = Errorf("money: bad amount: %w", ErrSyntax());

// The sentinel is built on the first call to its accessor, so the wrapped error could be made
// before main; the last check shows that repeated calls give the same identity.
TEST(ErrorTest, SentinelsAreUsableFromStaticInitialisers) {
  EXPECT_EQ(kWrappedAtStartUp.Message(), "money: bad amount: invalid syntax");
  EXPECT_TRUE(Is(kWrappedAtStartUp, ErrSyntax()));
  EXPECT_TRUE(ErrSyntax().SameAs(ErrSyntax()));
}

// Moving leaves the source with a null node, so it has no causes to search and its null pointer
// differs from the sentinel's node.
TEST(ErrorTest, MovedFromErrorStillAnswers) {
  Error err = Errorf("lane: %w", kErrEmpty);
  Error taken = std::move(err);
  EXPECT_EQ(taken.Message(), "lane: basket: empty");
  EXPECT_EQ(err.Message(), "");  // NOLINT(bugprone-use-after-move): the case under test
  EXPECT_TRUE(err.Causes().empty());
  EXPECT_EQ(err.Cause(), nullptr);
  EXPECT_FALSE(Is(err, kErrEmpty));
}

struct Detail {
  int code;
};

// The chain is twice, then once, then kErrEmpty, so the search from the outermost error recurses
// two levels. Formatting with %v copies the text but records no cause, and the search never goes
// from a cause out to its wrapper.
TEST(ErrorTest, SentinelIdentitySurvivesWrapping) {
  Error once = Errorf("lane: cannot pay: %w", kErrEmpty);
  Error twice = Errorf("server: %s: %w", "pay", once);
  struct Case {
    const char* name;
    Error err;
    Error target;
    bool is;
  } cases[] = {
      {"itself", kErrEmpty, kErrEmpty, true},
      {"copy", Error(kErrEmpty), kErrEmpty, true},
      {"one level", once, kErrEmpty, true},
      {"two levels", twice, kErrEmpty, true},
      {"middle of chain", twice, once, true},
      {"same text other identity", twice, kErrOther, false},
      {"not wrapped by %v", Errorf("x: %v", kErrEmpty), kErrEmpty, false},
      {"outer is not inner", kErrEmpty, once, false},
  };
  for (const Case& c : cases) EXPECT_EQ(Is(c.err, c.target), c.is) << c.name;
  EXPECT_EQ(twice.Message(), "server: pay: lane: cannot pay: basket: empty");
}

// The detail sits two wraps down. Lookup matches the exact stored type, so asking for a string
// finds nothing although every error in the chain has a string message.
TEST(ErrorTest, TypedDetailFoundThroughChain) {
  Error typed = Error::WithDetail("payment: declined", Detail{42});
  Error wrapped = Errorf("lane: %w", Errorf("x: %w", typed));
  const Detail* d = As<Detail>(wrapped);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->code, 42);
  EXPECT_EQ(As<Detail>(kErrEmpty), nullptr);
  EXPECT_EQ(As<std::string>(wrapped), nullptr);
}

// Precision counts characters, not bytes: three two-byte Cyrillic letters survive %.3s. A missing
// or mistyped argument is reported inside the output text instead of failing the call.
TEST(ErrorTest, FormatVerbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Sprintf("%d.%02d", 1500, 5), "1500.05"},
      {Sprintf("%03d|%-4s|%4s", 7, "ab", "cd"), "007|ab  |  cd"},
      {Sprintf("%q", "a\"b"), "\"a\\\"b\""},
      {Sprintf("%.3s", "ҚАЗАҚ"), "ҚАЗ"},
      {Sprintf("%c%c", 'A', U'Қ'), "AҚ"},
      {Sprintf("%v %v %t", true, -3, false), "true -3 false"},
      {Sprintf("%x %X", 255, "\x01\xab"), "ff 01AB"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d"), "%!d(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%s", std::chrono::milliseconds(250)), "250ms"},
      {Sprintf("%+d", 5), "+5"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// The expected words rely on strerror's English wording; only the first letter is lowered, as in
// "Is a directory" becoming "is a directory".
TEST(ErrorTest, SystemTextInLowerCase) {
  EXPECT_EQ(SystemText(EACCES), "permission denied");
  EXPECT_EQ(SystemText(EISDIR), "is a directory");
  EXPECT_EQ(SystemText(ENOENT), "no such file or directory");
}

}  // namespace
}  // namespace base
