/*
 * Pins down the option parser and the usage text by exact comparison. A table of command lines
 * goes through ParseOptions, each row giving either the Options it must yield or the message that
 * refuses it. Separate tests cover the twelve spellings of a flag's value and the requests for
 * help, which also come back as errors but are told apart with base::Is. The tests share no state,
 * so their order does not matter.
 */
#include "apps/lane/cmd/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace cmd {
namespace {

TEST(ParseOptions, Cases) {
  struct Case {
    std::vector<std::string> args;
    // Compared as a whole, so a row also fails when parsing sets an option that the row does not
    // name.
    Options want;       // when it parses
    // Empty selects the success branch below, so a refusal row must give its full message.
    std::string error;  // when not
  };
  const Options version{.show_version = true};
  const Options staff{.show_staff = true};
  const Case cases[] = {
      {{}, {}, ""},
      // Text options after "=" or as the next argument, whatever that argument looks like.
      {{"-dir", "C:\\lane"}, {.dir = "C:\\lane"}, ""},
      {{"--dir=/srv/lane", "-addr", ":9090"}, {.dir = "/srv/lane", .addr = ":9090"}, ""},
      {{"-dir="}, {}, ""},
      {{"-dir", "-version"}, {.dir = "-version"}, ""},
      {{"-updates=https://x/?a=b", "-at", "21:30"}, {.at_clock = "21:30", .update_url = "https://x/?a=b"}, ""},
      {{"-addr", "a", "-addr=b"}, {.addr = "b"}, ""},
      // Flags by name alone, with two dashes, with a value after "=" only.
      {{"-version"}, version, ""},
      {{"--version"}, version, ""},
      {{"-version=true"}, version, ""},
      {{"-version", "false", "-staff"}, version, ""},  // "false" is no option: parsing stops there
      {{"-version=false", "-staff"}, staff, ""},
      {{"-staff", "-version"}, {.show_staff = true, .show_version = true}, ""},
      {{"-no-browser", "-no-scanner-bar", "-demo-ofd-offline", "-windowed", "-no-setup"},
       {.no_browser = true, .no_scanner_bar = true, .ofd_offline = true, .windowed = true, .no_setup = true},
       ""},
      // The end of the options: "--", "-" and any other argument that is not one.
      {{"--", "-bogus"}, {}, ""},
      {{"-windowed", "--", "-staff"}, {.windowed = true}, ""},
      {{"-", "-bogus"}, {}, ""},
      {{"serve", "-bogus"}, {}, ""},
      // Refusals.
      {{"-bogus"}, {}, "unknown option -bogus"},
      {{"-Version"}, {}, "unknown option -Version"},
      {{"-bogus=1"}, {}, "unknown option -bogus"},
      {{"-windowed=maybe"}, {}, R"(option -windowed takes true or false, not "maybe")"},
      {{"-windowed="}, {}, R"(option -windowed takes true or false, not "")"},
      {{"-windowed=yes"}, {}, R"(option -windowed takes true or false, not "yes")"},
      {{"-addr", ":80", "-dir"}, {}, "option -dir needs a value"},
      {{"---dir"}, {}, "bad option syntax: ---dir"},
      {{"-=x"}, {}, "bad option syntax: -=x"},
      {{"--=x"}, {}, "bad option syntax: --=x"},
  };
  for (const Case& c : cases) {
    std::string line;
    // Brackets show where each argument ends: {"-addr", "a", "-addr=b"} is traced as " [-addr] [a]
    // [-addr=b]".
    for (const std::string& a : c.args) line += " [" + a + "]";
    SCOPED_TRACE(line);
    base::Result<Options> got = ParseOptions(c.args);
    if (c.error.empty()) {
      // ASSERT, because the next line dereferences the result; a wrong outcome here ends the whole
      // test and leaves the later rows unrun.
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), c.error);
      // The caller ends with status 0 for help and 2 for a refusal, so a refusal must never match
      // ErrHelp.
      EXPECT_FALSE(base::Is(got.error(), ErrHelp()));
    }
  }
}

TEST(ParseOptions, FlagValues) {
  for (const char* yes : {"1", "t", "T", "TRUE", "true", "True"}) {
    const std::string arg = std::string("-windowed=") + yes;
    // The earlier "=0" makes the accepted spelling overwrite an explicit false.
    EXPECT_EQ(ParseOptions(std::vector<std::string>{"-windowed=0", arg}), (Options{.windowed = true})) << arg;
  }
  for (const char* no : {"0", "f", "F", "FALSE", "false", "False"}) {
    const std::string arg = std::string("-windowed=") + no;
    // The bare flag sets true first. Without it, a parser that ignored "=0" would still return the
    // default Options and pass.
    EXPECT_EQ(ParseOptions(std::vector<std::string>{"-windowed", arg}), (Options{})) << arg;
  }
}

TEST(ParseOptions, Help) {
  // In the last row help must win over both neighbours: -windowed before it is dropped with the
  // result, and -bogus after it must not turn the answer into "unknown option -bogus".
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{"-h"}, {"-help"}, {"--help"}, {"-h=1"}, {"-windowed", "-h", "-bogus"}}) {
    base::Result<Options> got = ParseOptions(args);
    ASSERT_FALSE(got) << args[0];
    EXPECT_TRUE(base::Is(got.error(), ErrHelp())) << args[0];
  }
}

TEST(Usage, EveryOptionInItsOrder) {
  // The adjacent literals form one string, so a new, moved or reworded option needs the same edit
  // here. "text" follows only the options that take a value.
  EXPECT_EQ(Usage("lane"),
            "Usage of lane:\n"
            "  -dir text\n"
            "        directory holding the lane's data (default: next to the binary)\n"
            "  -addr text\n"
            "        address to serve on (overrides the stored setting)\n"
            "  -at text\n"
            "        pretend the local time is HH:MM, to demonstrate the hour rules\n"
            "  -no-browser\n"
            "        do not open a browser on startup\n"
            "  -no-scanner-bar\n"
            "        hide the on-screen simulated scanner\n"
            "  -demo-ofd-offline\n"
            "        simulate an unavailable OFD and block sales\n"
            "  -windowed\n"
            "        open the lane in a normal window rather than full screen\n"
            "  -staff\n"
            "        print the staff sign-in codes and exit\n"
            "  -no-setup\n"
            "        skip the first-run screen and use the sample shop\n"
            "  -version\n"
            "        print the version and exit\n"
            "  -updates text\n"
            "        where to look for new versions (overrides the stored setting)\n");
}

}  // namespace
}  // namespace cmd
