// The one way a failed run ends: a line on standard error, a system-modal error box, a prompt
// to press Enter, and exit status 1. Message boxes go through Dialogs, the platform's layer.
// Used from the program's main task only.
#pragma once

#include <cstdint>
#include <string_view>

#include "apps/lane/cmd/console.h"
#include "core/base/error.h"

namespace cmd {

// Message box styles (the Windows values).
inline constexpr uint32_t kIconError = 0x10;
inline constexpr uint32_t kIconInformation = 0x40;
inline constexpr uint32_t kSystemModal = 0x1000;

// The platform's message boxes. On Windows a box without an owner window that waits until the
// user closes it (the button pressed is ignored) and shows nothing when the system offers no
// message boxes; on Linux nothing is shown (SystemDialogs).
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows text under title with the given style; both texts are UTF-8 without NUL.
  virtual void Show(std::string_view title, std::string_view text, uint32_t style) = 0;
};

// The platform's own message boxes.
Dialogs& SystemDialogs();

// A system-modal box: style with kSystemModal added. Nothing is shown when title or text holds a
// NUL character.
void ShowMessageBox(Dialogs& dialogs, std::string_view title, std::string_view text, uint32_t style);

// The Enter prompt: "Нажмите Enter, чтобы закрыть окно…" on standard error without a line break,
// then one byte of standard input; whatever the read gives ends the wait.
void WaitBeforeClosing(Console& console);

// The fatal path for the error that ended the run (after its close actions ran): "\norvel:
// <error>\n\n" on standard error, the error box titled "Касса самообслуживания", the Enter
// prompt; gives the exit status, 1.
int Fatal(const base::Error& error, Console& console, Dialogs& dialogs);

}  // namespace cmd
