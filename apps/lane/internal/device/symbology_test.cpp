/*
 * Runs a table of names through IsGS1, near misses included: an empty name, a capitalised spelling
 * and a trailing space must all give false.
 */
#include "apps/lane/internal/device/symbology.h"

#include <gtest/gtest.h>

namespace device {
namespace {

TEST(Symbology, OnlyTheTwoGS1NamesCarryElementStrings) {
  struct Case {
    std::string_view name;
    bool gs1;
  } cases[] = {
      {"datamatrix", true},  {"gs1-128", true},   {"ean13", false},   {"", false},
      {"DataMatrix", false}, {"gs1-128 ", false}, {"code128", false}, {"qr", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsGS1(c.name), c.gs1) << '"' << c.name << '"';
}

}  // namespace
}  // namespace device
