// Fuzzes the settings edit's reader: any body is read or refused with the settings' message; an
// accepted edit written out again reads back to itself; the cleaning steps leave no blank
// command, no empty lamp state and no terminal without name and address, and change nothing
// when run again.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/lane/internal/admin/settings.h"
#include "core/base/fuzz.h"
#include "core/base/text.h"

namespace {

void Fail(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "%.*s: input %s\n", static_cast<int>(what.size()), what.data(), base::Quote(input).c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto edit = admin::DecodeSettingsEdit(input);
  if (!edit) {
    if (!edit.error().Message().starts_with("admin: could not read the settings: ")) Fail("refusal text", input);
    return 0;
  }

  // An empty theme (which clears the colours) is written as null, which keeps them: compare
  // what the written form can say.
  admin::SettingsEdit written = *edit;
  if (written.theme && written.theme->empty()) written.theme.reset();
  auto again = admin::DecodeSettingsEdit(admin::kSettingsEditJSON.Text(written));
  if (!again || *again != written) Fail("written edit does not read back", input);

  if (edit->lamp_commands) {
    auto commands = admin::CleanCommands(*edit->lamp_commands);
    for (const auto& [state, list] : commands) {
      if (list.empty()) Fail("empty lamp state kept", input);
      for (const std::string& command : list) {
        if (base::TrimSpace(command).empty()) Fail("blank lamp command kept", input);
      }
    }
    if (admin::CleanCommands(commands) != commands) Fail("lamp commands cleaned twice differ", input);
  }

  auto terminals = admin::CleanTerminals(edit->terminals, edit->terminals);
  for (const config::Terminal& t : terminals) {
    if (t.name.empty() && t.addr.empty()) Fail("terminal without name and address kept", input);
  }
  if (admin::CleanTerminals(terminals, edit->terminals) != terminals) Fail("terminals cleaned twice differ", input);

  auto buttons = admin::CleanButtons(edit->pay_buttons);
  if (admin::CleanButtons(buttons) != buttons) Fail("pay buttons cleaned twice differ", input);

  const std::string url = admin::ServerURL(edit->server_url);
  if (admin::ServerURL(url) != url) Fail("server address prefixed twice", input);
  const std::string mask = admin::MaskToken(edit->server_token);
  if (!mask.empty() && !mask.starts_with("…")) Fail("mask", input);
  return 0;
}
