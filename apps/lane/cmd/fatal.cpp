#include "apps/lane/cmd/fatal.h"

#include <string>

namespace cmd {

void ShowMessageBox(Dialogs& dialogs, std::string_view title, std::string_view text, uint32_t style) {
  // The system's boxes take NUL-terminated texts: one with a NUL inside would be cut short.
  if (title.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) return;
  dialogs.Show(title, text, style | kSystemModal);
}

void WaitBeforeClosing(Console& console) {
  console.Err("Нажмите Enter, чтобы закрыть окно…");
  console.ReadByte();
}

int Fatal(const base::Error& error, Console& console, Dialogs& dialogs) {
  const std::string& text = error.Message();
  console.Err("\norvel: " + text + "\n\n");
  // The log's place relative to the program, as staff find it on the kiosk's Windows PC.
  ShowMessageBox(
      dialogs, "Касса самообслуживания",
      "Не удалось запустить кассу.\n\n" + text + "\n\nПодробности — в файле data\\orvel.log рядом с программой.",
      kIconError);
  WaitBeforeClosing(console);
  return 1;
}

}  // namespace cmd
