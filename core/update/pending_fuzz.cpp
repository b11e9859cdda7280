// pending.json as Restore reads it at start. A record that decodes writes back to a text that
// decodes to the same record; Restore of any record fails only with its own, the reader's or
// the file layer's errors, brings back only a record whose file lies in the updates folder, and
// never removes a file outside that folder. "@DIR@" in the input stands for the folder.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/base/fuzz.h"
#include "core/base/temp_dir.h"
#include "core/release/publisher.h"
#include "core/update/update.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const release::Publisher publisher(5);
  static const base::TempDir root("update-pending-fuzz");
  const std::string dir = root.File("updates");
  const std::string keep = root.File("keep");
  std::string_view text(reinterpret_cast<const char*>(data), size);

  base::Result<update::Pending> pending = update::DecodePending(text);
  if (pending) {
    base::Result<update::Pending> again = update::DecodePending(update::EncodePending(*pending));
    Check(again.has_value() && *again == *pending);
  } else {
    Check(pending.error().Message().starts_with("json: "));
  }

  std::filesystem::create_directories(dir);
  std::ofstream(keep) << "keep";
  // "@DIR@" stands for the updates folder, so that a seed can name a file in it.
  std::string record(text);
  for (size_t at = record.find("@DIR@"); at != std::string::npos; at = record.find("@DIR@", at + dir.size())) {
    record.replace(at, 5, dir);
  }
  std::ofstream(dir + "/pending.json", std::ios::binary | std::ios::trunc) << record;
  update::Checker::Options options;
  options.dir = dir;
  options.key = publisher.PublicKey();
  options.build = {.version = "2.7.2", .os = "linux", .arch = "amd64"};
  std::shared_ptr<update::Checker> checker = update::Checker::New(options);
  base::Status restored = checker->Restore();
  if (!restored) {
    const std::string& m = restored.error().Message();
    Check(m.starts_with("update: ") || m.starts_with("json: ") || m.starts_with("file: "));
  }
  if (std::optional<update::Pending> ready = checker->Ready()) {
    Check(std::filesystem::path(ready->file).parent_path() == std::filesystem::path(dir));
  }
  Check(std::filesystem::exists(keep));
  return 0;
}
