/*
 * Checks exit statuses and the order of steps, closing and output by recording events instead of
 * showing them. The console, the dialogs and the scripted steps append to one Events list, so
 * comparing it with the expected list proves both what happened and in which order. The first test
 * feeds a table of command lines and scripts through Main, the second checks that parsed options
 * reach a step, and the last drives Process directly. The list must outlive whatever writes to it,
 * as the writers hold it by reference.
 */
#include "apps/lane/cmd/run.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/base/format.h"
#include "core/release/release.h"

namespace cmd {
namespace {

using Events = std::vector<std::string>;

// Records what reaches the console and the boxes, in one list with the steps' own events.
class RecordingConsole final : public Console {
 public:
  explicit RecordingConsole(Events& events) : events_(events) {}
  void Out(std::string_view text) override { events_.push_back("out:" + std::string(text)); }
  void Err(std::string_view text) override { events_.push_back("err:" + std::string(text)); }
  // Returns at once, so the fatal path's wait for Enter does not hold up the test.
  void ReadByte() override { events_.push_back("read"); }

 private:
  Events& events_;
};

class RecordingDialogs final : public Dialogs {
 public:
  explicit RecordingDialogs(Events& events) : events_(events) {}
  void Show(std::string_view title, std::string_view text, uint32_t style) override {
    // Joins title, text and style with bars into one event, so a single expected string pins all
    // three; the style is in hex, as in the 0x1010 that ends Box.
    events_.push_back(base::Sprintf("box:%s|%s|0x%x", title, text, style));
  }

 private:
  Events& events_;
};

// A step "a" records "step a" and registers the close action "close a"; "fail:<text>" records
// "step fail" and fails with that text; "exit:<text>" records "step exit" and fails with that
// text, ending the program at once with status 2.
Step ScriptedStep(const std::string& script, Events& events) {
  // script is captured by value because the step runs after ScriptedStep has returned; events
  // stays a reference so that the writes reach the test's own list.
  return [script, &events](Process& p) -> base::Status {
    if (script.starts_with("fail:")) {
      events.push_back("step fail");
      // Both prefixes are five characters long, so substr(5) leaves the text: "fail:no folder"
      // gives "no folder".
      return base::Fail(base::Error::New(script.substr(5)));
    }
    if (script.starts_with("exit:")) {
      events.push_back("step exit");
      return base::Fail(base::Error::WithDetail(script.substr(5), ExitAtOnce{2}));
    }
    events.push_back("step " + script);
    // Reached only on success, so a failing step leaves no close event of its own.
    p.OnClose([script, &events] { events.push_back("close " + script); });
    return base::Ok();
  };
}

// Compared byte for byte with what the fatal path writes, so a change to the prompt there must be
// repeated here.
const std::string kPrompt = "err:Нажмите Enter, чтобы закрыть окно…";

std::string Box(const std::string& error) {
  return "box:Касса самообслуживания|Не удалось запустить кассу.\n\n" + error +
         "\n\nПодробности — в файле data\\orvel.log рядом с программой.|0x1010";
}

// The box comes between the error and the prompt. A case that expects no box has to spell out its
// list instead.
Events FatalPath(const std::string& error) { return {"err:\norvel: " + error + "\n\n", Box(error), kPrompt, "read"}; }

Events Join(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Main, StepsClosersAndTheFatalPath) {
  const std::string version = "out:" + release::ThisBuild().String() + "\n";
  // The explicit length 8 keeps the NUL and the four characters after it; without it the string
  // would end at "bad".
  const std::string nul_error("bad\0byte", 8);
  struct Case {
    const char* name;
    // The program's name comes first, as Main expects. "/opt/lane/lane" checks that the usage text
    // gets only the last path part, "lane".
    std::vector<std::string> argv;
    std::vector<std::string> steps;
    std::optional<std::string> serve;  // "ok", "fail:<text>"; none: the build does not serve
    std::optional<std::string> staff;  // "ok", "fail:<text>"; none: the build has no listing
    int status;
    Events want;
  };
  // In the first case "log" and "database" register their close actions, the third step fails and
  // "shop" never runs. Closing goes backwards, giving "close database" then "close log", and only
  // then come the fatal path's events and status 1.
  const Case cases[] = {
      {"a failing step: what opened closes last first, the later steps never run",
       {"lane"},
       {"log", "database", "fail:catalogue is broken", "shop"},
       "ok",
       {},
       1,
       Join({"step log", "step database", "step fail", "close database", "close log"},
            FatalPath("catalogue is broken"))},
      {"a step that ends the program at once: no close action, no fatal path",
       {"lane", "-at", "25:00"},
       {"log", "exit:bad -at value", "database"},
       "ok",
       {},
       2,
       {"step log", "step exit"}},
      {"the first step fails: nothing to close",
       {"lane"},
       {"fail:no folder"},
       "ok",
       {},
       1,
       Join({"step fail"}, FatalPath("no folder"))},
      {"serving ends well: everything closes once, status 0",
       {"lane", "-windowed"},
       {"log", "database", "journal"},
       "ok",
       {},
       0,
       {"step log", "step database", "step journal", "serve", "close journal", "close database", "close log"}},
      {"serving fails: everything closes, then the fatal path",
       {"lane"},
       {"log", "database"},
       "fail:listen tcp :8080: address already in use",
       {},
       1,
       Join({"step log", "step database", "serve", "close database", "close log"},
            FatalPath("listen tcp :8080: address already in use"))},
      {"a build that does not serve",
       {"lane"},
       {"log"},
       {},
       {},
       1,
       Join({"step log", "close log"}, FatalPath("this build of the lane does not serve yet"))},
      {"an error holding a NUL shows no box",
       {"lane"},
       {"log", "fail:" + nul_error},
       "ok",
       {},
       1,
       {"step log", "step fail", "close log", "err:\norvel: " + nul_error + "\n\n", kPrompt, "read"}},
      {"a bad option runs nothing",
       {"lane", "-log", "x"},
       {"log"},
       "ok",
       "ok",
       2,
       {"err:unknown option -log\n" + Usage("lane")}},
      {"a malformed flag runs nothing",
       {"/opt/lane/lane", "-windowed=maybe"},
       {"log"},
       "ok",
       {},
       2,
       {"err:option -windowed takes true or false, not \"maybe\"\n" + Usage("lane")}},
      {"help runs nothing", {"lane", "-help"}, {"log"}, "ok", {}, 0, {"err:" + Usage("lane")}},
      {"version runs nothing", {"lane", "-version"}, {"log"}, "ok", "ok", 0, {version}},
      {"version before staff", {"lane", "-staff", "--version=1"}, {"log"}, "ok", "ok", 0, {version}},
      {"version set false: the staff listing",
       {"lane", "-version=false", "-staff", "-dir", "D:\\shop"},
       {"log"},
       "ok",
       "ok",
       0,
       {"staff D:\\shop"}},
      {"a failing staff listing",
       {"lane", "-staff"},
       {"log"},
       "ok",
       "fail:database is locked",
       1,
       Join({"staff "}, FatalPath("database is locked"))},
      {"a build without the staff listing",
       {"lane", "-staff"},
       {"log"},
       "ok",
       {},
       1,
       FatalPath("the staff listing is not part of this build yet")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case, and declared before the recorders and the program that refer to it, so
    // it is destroyed after them.
    Events events;
    RecordingConsole console(events);
    RecordingDialogs dialogs(events);
    Program program;
    for (const std::string& s : c.steps) program.steps.push_back(ScriptedStep(s, events));
    // Without a script the function stays empty, which Run tests for to report that the build does
    // not serve.
    if (c.serve) {
      program.serve = [serve = *c.serve, &events](Process&) -> base::Status {
        events.push_back("serve");
        // Anything but "ok" must be "fail:" and a text, since the first five characters are cut
        // off unchecked.
        if (serve == "ok") return base::Ok();
        return base::Fail(base::Error::New(serve.substr(5)));
      };
    }
    if (c.staff) {
      program.staff = [staff = *c.staff, &events](const Options& options, Console&, Dialogs&) -> base::Status {
        // Without -dir the folder is empty, so the event is "staff " with its trailing space.
        events.push_back("staff " + options.dir);
        if (staff == "ok") return base::Ok();
        return base::Fail(base::Error::New(staff.substr(5)));
      };
    }
    EXPECT_EQ(Main(program, c.argv, console, dialogs), c.status);
    // Exact equality also catches surplus events, such as a step run after an error or a second
    // close.
    EXPECT_EQ(events, c.want);
  }
}

TEST(Main, StepsSeeTheOptionsAndEachOther) {
  Events events;
  RecordingConsole console(events);
  RecordingDialogs dialogs(events);
  Program program;
  program.steps.push_back([](Process& p) -> base::Status {
    p.console.Out("dir=" + p.opt.dir + " at=" + p.opt.at_clock + "\n");
    return base::Ok();
  });
  program.serve = [](Process&) { return base::Ok(); };
  // Covers both ways to give a value: as the next argument, and after an equals sign.
  const std::vector<std::string> argv{"lane", "-at", "21:30", "-dir=/srv/lane"};
  EXPECT_EQ(Main(program, argv, console, dialogs), 0);
  // The single event also shows that a successful run adds no output of its own.
  EXPECT_EQ(events, (Events{"out:dir=/srv/lane at=21:30\n"}));
}

TEST(Process, CloseRunsEachActionOnceLastFirst) {
  Events events;
  RecordingConsole console(events);
  {
    Process process(Options{}, console);
    for (const char* name : {"a", "b", "c"}) {
      // name is copied, since the loop variable is gone by the time the action runs.
      process.OnClose([name, &events] { events.push_back(std::string("close ") + name); });
    }
    // An action that registers another: the new one runs next, in the same Close.
    process.OnClose([&] { process.OnClose([&events] { events.push_back("close late"); }); });
    process.Close();
    // Finds nothing left to run, so the list below holds each close event once.
    process.Close();
    EXPECT_EQ(events, (Events{"close late", "close c", "close b", "close a"}));
    process.OnClose([&events] { events.push_back("close after"); });
  }
  // The destructor runs what was registered since the last Close.
  EXPECT_EQ(events.back(), "close after");
  // Four events from the first Close and one from the destructor; an action run twice would raise
  // the count.
  EXPECT_EQ(events.size(), 5u);
}

}  // namespace
}  // namespace cmd
