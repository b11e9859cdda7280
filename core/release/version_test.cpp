/*
 * Feeds tables of version and build texts through the release code and compares each result
 * exactly, error messages included. ParseVersion turns text into three numbers and Version orders
 * and prints them, so the first two tests cover reading and writing of plain versions. The Build
 * tests then check which texts count as released and how a build prints itself. The last test ties
 * ThisBuild to the macros the binary was compiled with. The tests share no state and can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "core/release/release.h"

namespace release {
namespace {

// Outer blanks go first, then one leading "v", then everything from the first "-" or "+"; what
// remains must be three decimal numbers. Errors quote that remainder, not the input, so "vv1.4.2"
// is reported as "v1.4.2".
TEST(ParseVersion, Cases) {
  struct Case {
    const char* text;
    bool ok;
    Version want;       // when ok
    const char* error;  // when not
  };
  const Case cases[] = {
      {"1.4.2", true, {1, 4, 2}, nullptr},
      {"v1.4.2", true, {1, 4, 2}, nullptr},
      {"  1.4.2-beta \t", true, {1, 4, 2}, nullptr},
      {"1.4.2+build.7", true, {1, 4, 2}, nullptr},
      {"01.004.0", true, {1, 4, 0}, nullptr},
      {"9223372036854775807.0.0", true, {INT64_MAX, 0, 0}, nullptr},
      {"1.4", false, {}, R"(release: "1.4" is not a version like 1.4.2)"},
      {"1.4.2.1", false, {}, R"(release: "1.4.2.1" is not a version like 1.4.2)"},
      // Cut at the first "-": what is left has two parts.
      {"1.-4.2", false, {}, R"(release: "1." is not a version like 1.4.2)"},
      {"1.+4.2", false, {}, R"(release: "1." is not a version like 1.4.2)"},
      {"vv1.4.2", false, {}, R"(release: "v1.4.2" is not a version like 1.4.2)"},
      {"1.4.x", false, {}, R"(release: "1.4.x" is not a version like 1.4.2)"},
      {"1..2", false, {}, R"(release: "1..2" is not a version like 1.4.2)"},
      {"1.4.2.", false, {}, R"(release: "1.4.2." is not a version like 1.4.2)"},
      {"1. 4.2", false, {}, R"(release: "1. 4.2" is not a version like 1.4.2)"},
      {"", false, {}, R"(release: "" is not a version like 1.4.2)"},
      {"dev", false, {}, R"(release: "dev" is not a version like 1.4.2)"},
      // Too large for 64 bits: refused, never wrapped.
      {"9223372036854775808.0.0", false, {}, R"(release: "9223372036854775808.0.0" is not a version like 1.4.2)"},
      {"1.18446744073709551617.0", false, {}, R"(release: "1.18446744073709551617.0" is not a version like 1.4.2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Version> got = ParseVersion(c.text);
    if (c.ok) {
      // A failed read ends the test here, before the next line dereferences a result that holds no
      // version.
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
    }
  }
}

// Parts compare as numbers from left to right: 1.10.0 is above 1.9.9, though as text "1.10.0"
// sorts first. Equal versions are not greater than each other.
TEST(Version, OrderAndText) {
  EXPECT_GT((Version{1, 10, 0}), (Version{1, 9, 9}));
  EXPECT_GT((Version{2, 0, 0}), (Version{1, 99, 99}));
  EXPECT_GT((Version{1, 2, 4}), (Version{1, 2, 3}));
  EXPECT_FALSE((Version{1, 2, 3}) > (Version{1, 2, 3}));
  EXPECT_EQ((Version{1, 4, 2}).String(), "1.4.2");
  // Printing works from the numbers alone, so the "v", the leading zeros and the suffix are gone.
  EXPECT_EQ(ParseVersion("v01.02.03-rc1")->String(), "1.2.3");
}

// Released is stricter than ParseVersion: "2.7.2-rc1" reads as 2.7.2 but is not a release. String
// keeps the version text untouched, blanks included, and adds the commit in parentheses only when
// there is one.
TEST(Build, ReleasedAndText) {
  struct Case {
    const char* version;
    const char* commit;
    bool released;
    const char* text;
  };
  const Case cases[] = {
      {"2.7.2", "c242522", true, "2.7.2 (c242522)"},
      {"v2.7.2", "", true, "v2.7.2"},
      {" 2.7.2 ", "", true, " 2.7.2 "},
      {"2.7.2-rc1", "abc", false, "2.7.2-rc1 (abc)"},
      {"2.7.2+dirty", "", false, "2.7.2+dirty"},
      {"  1.4.2-beta  ", "", false, "  1.4.2-beta  "},
      {"", "", false, ""},
      {"dev", "", false, "dev"},
      {"2.7", "", false, "2.7"},
      {"vv2.7.2", "", false, "vv2.7.2"},
      {" v 2.7.2", "", false, " v 2.7.2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Build build{.version = c.version, .commit = c.commit};
    EXPECT_EQ(build.Released(), c.released);
    EXPECT_EQ(build.String(), c.text);
  }
}

// The expected values are macros, so this test and the code behind ThisBuild must be compiled with
// the same settings.
TEST(Build, ThisBuildIsStampedWithTheBuildSettings) {
  const Build& build = ThisBuild();
  EXPECT_EQ(build.version, LANE_VERSION);
  EXPECT_EQ(build.commit, LANE_COMMIT);
  EXPECT_EQ(build.date, LANE_BUILD_DATE);
#if defined(__linux__) && defined(__x86_64__)
  // The update checker picks the release file by these, so they are the build's own.
  EXPECT_EQ(build.os, "linux");
  EXPECT_EQ(build.arch, "amd64");
#endif
}

}  // namespace
}  // namespace release
