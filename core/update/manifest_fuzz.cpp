// A web manifest's body. The first byte chooses what the rest is: even, a manifest payload that
// the fuzz publisher signs into a body, which must read back as that document and then verify,
// either reading as a manifest or failing with the JSON reader's error; odd, a body from
// outside, which reads as a signed document that writes back to itself or fails with the
// manifest's own error.
#include <cstdlib>
#include <string>

#include "core/base/fuzz.h"
#include "core/release/publisher.h"
#include "core/update/update.h"

namespace {
void Check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const release::Publisher publisher(11);
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] % 2 == 0) {
    const release::Signed document = publisher.Sign(rest);
    base::Result<release::Signed> read =
        update::ReadSignedManifest(base::MustEncodeJSON(release::SignedJSON(document)));
    Check(read.has_value() && *read == document);
    release::Manifest manifest;
    base::Status verified = release::Verify(*read, publisher.PublicKey(), manifest);
    Check(verified.has_value() || verified.error().Message().starts_with("json: "));
    return 0;
  }

  base::Result<release::Signed> read = update::ReadSignedManifest(rest);
  if (!read) {
    Check(read.error().Message().starts_with("update: the manifest is not a signed document: json: "));
    return 0;
  }
  base::Result<release::Signed> again = update::ReadSignedManifest(base::MustEncodeJSON(release::SignedJSON(*read)));
  Check(again.has_value() && *again == *read);
  base::Status verified = release::Verify(*read, publisher.PublicKey());
  Check(verified.has_value() || verified.error().Message().starts_with("release: "));
  return 0;
}
