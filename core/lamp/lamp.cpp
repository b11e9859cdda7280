/*
 * Turns a state name into timed writes of short commands on one port, which is dialled on demand
 * and kept open between calls. Set, Send, Reset and Close take the mutex and do their work through
 * helpers that expect it to be held. Between calls, last_ lets Set skip a state already shown, and
 * failed_ keeps a long outage to a single warning. A failed write in Set or Send drops the port,
 * so the next call that needs it dials again.
 */
#include "core/lamp/lamp.h"

#include <thread>
#include <utility>

#include "core/base/format.h"

namespace lamp {

namespace {

constexpr base::Duration kDefaultGap = base::milliseconds(40);
constexpr base::Duration kReplyWindow = base::milliseconds(400);
// Compared with the command text before decoding: a backslash followed by R, which Unescape would
// leave as it is.
constexpr std::string_view kReset = "\\R";

const base::Error& ErrNotConfigured() {
  static const base::Error err = base::Error::New("lamp: no port is configured");
  return err;
}

std::shared_ptr<base::Logger> StderrLogger() {
  static const std::shared_ptr<base::Logger> log =
      std::make_shared<base::Logger>(std::vector<std::shared_ptr<base::LogSink>>{std::make_shared<base::FdSink>(2)});
  return log;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const Profile& BuiltinProfile() {
  static const Profile profile = {
      {"ready", {"GREEN", "#00FF00", "G"}},
      {"waiting", {"YELLOW", "#FFAA00", "Y"}},
      {"stopped", {"RED", "#FF0000", "R"}},
      {"dark", {"OFF", "#000000", "O"}},
  };
  return profile;
}

std::string Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\\' || i + 1 == text.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    char next = text[i + 1];
    switch (next) {
      case '0':
        out.push_back('\0');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x':
        // Both digits must lie inside the text. "\x41" gives 4 * 16 + 1 = 65, the letter A; in
        // "AB\x4" i is 2 and i + 3 equals the size 5, so "\x" is copied and the 4 follows as a
        // plain character.
        if (i + 3 < text.size() && HexValue(text[i + 2]) >= 0 && HexValue(text[i + 3]) >= 0) {
          out.push_back(static_cast<char>(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3])));
          i += 4;
          continue;
        }
        out.append("\\x");
        break;
      default:
        out.push_back('\\');
        out.push_back(next);
    }
    i += 2;
  }
  return out;
}

std::shared_ptr<Lamp> Lamp::New(Options options) { return std::make_shared<Lamp>(std::move(options)); }

Lamp::Lamp(Options options)
    : dial_(std::move(options.dial)),
      profile_(std::move(options.profile)),
      gap_(options.gap > base::Duration::zero() ? options.gap : kDefaultGap),
      log_(options.log ? std::move(options.log) : StderrLogger()),
      sleep_(options.sleep ? std::move(options.sleep) : std::function<void(base::Duration)>([](base::Duration d) {
        std::this_thread::sleep_for(d);
      })) {}

const Profile& Lamp::ProfileInUse() const { return profile_.empty() ? BuiltinProfile() : profile_; }

void Lamp::Pause() const { sleep_(gap_); }

// Logs only when failed_ changes, so repeated failures give one warning and the next success one
// notice.
base::Status Lamp::OpenLocked() {
  if (port_) return base::Ok();
  auto port = dial_();
  if (!port) {
    if (!failed_) {
      log_->Warn("the status lamp is configured but cannot be reached", {{"err", port.error()}});
      failed_ = true;
    }
    return base::Fail(port.error());
  }
  if (failed_) {
    log_->Info("the status lamp answered again");
    failed_ = false;
  }
  port_ = std::move(*port);
  return base::Ok();
}

// Leaves last_ alone: Set trusts it only while a port is open.
void Lamp::DropLocked() {
  if (port_) (void)port_->Close();
  port_.reset();
}

base::Status Lamp::WriteLocked(const std::string& command) {
  // Needs an open port. The error quotes the command as configured, not its decoded bytes.
  if (auto written = port_->Write(Unescape(command)); !written) {
    DropLocked();
    return base::Fail(base::Errorf("lamp: writing %q: %w", command, written.error()));
  }
  return base::Ok();
}

base::Status Lamp::Set(const State& state) {
  if (!Configured()) return base::Ok();
  std::lock_guard lock(mu_);
  if (port_ && last_ == state) return base::Ok();
  const Profile& profile = ProfileInUse();
  auto found = profile.find(state);
  if (found == profile.end() || found->second.empty()) {
    return base::Fail(base::Errorf("lamp: nothing is configured for %q", state));
  }
  const std::vector<std::string>& commands = found->second;
  // A list that begins with a reset is not opened here, since the loop would close that port at
  // once and dial a second time.
  if (commands.front() != kReset) {
    if (auto opened = OpenLocked(); !opened) return opened;
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) Pause();
    if (commands[i] == kReset) {
      DropLocked();
      last_.reset();
      if (auto opened = OpenLocked(); !opened) return opened;
      // The next command pauses as well, so it comes two gaps after the reopening: 80 ms by
      // default.
      Pause();
      continue;
    }
    if (auto written = WriteLocked(commands[i]); !written) return written;
  }
  // Reached only when the whole list was written; a state cut short is never taken as shown.
  last_ = state;
  return base::Ok();
}

base::Result<std::string> Lamp::Send(std::string_view command) {
  if (!Configured()) return base::Fail(ErrNotConfigured());
  std::lock_guard lock(mu_);
  if (auto opened = OpenLocked(); !opened) return base::Fail(opened.error());
  if (auto written = WriteLocked(std::string(command)); !written) return base::Fail(written.error());
  last_.reset();
  // The cast finds the reading side of the same port object; a port without one gives an empty
  // answer, not an error.
  if (auto* reader = dynamic_cast<Reader*>(port_.get())) return reader->Read(kReplyWindow);
  return std::string();
}

base::Status Lamp::Reset() {
  if (!Configured()) return base::Fail(ErrNotConfigured());
  std::lock_guard lock(mu_);
  DropLocked();
  last_.reset();
  if (auto opened = OpenLocked(); !opened) return opened;
  Pause();
  return base::Ok();
}

base::Status Lamp::Close() {
  if (!Configured()) return base::Ok();
  std::lock_guard lock(mu_);
  if (!port_) return base::Ok();
  const Profile& profile = ProfileInUse();
  if (auto dark = profile.find("dark"); dark != profile.end()) {
    // Writes to the port directly, because WriteLocked would drop it at the first failure and
    // leave nothing to close.
    for (const std::string& command : dark->second) {
      (void)port_->Write(Unescape(command));
      Pause();
    }
  }
  base::Status closed = port_->Close();
  port_.reset();
  return closed;
}

}  // namespace lamp
