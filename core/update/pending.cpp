// The JSON forms of the waiting release and of the update status.
#include "core/base/json_form.h"
#include "core/update/update.h"

namespace update {

namespace json = base::json;

namespace {

// One table serves both writing and reading, so a renamed key makes text stored under the old one
// unreadable for that field. The artifact and the manifest use the forms that release defines for
// them.
inline constexpr auto kPendingJSON = base::JSONRecord<Pending>(
    base::Field("version", &Pending::version), base::OmitEmpty("notes", &Pending::notes),
    base::Field("released", &Pending::released), base::Field("file", &Pending::file),
    base::Field("sha256", &Pending::sha256), base::Field("found", &Pending::found),
    base::Field("artifact", &Pending::artifact, base::JSONValue<release::Artifact>(release::ArtifactJSON)),
    base::Field("manifest", &Pending::manifest, base::JSONValue<release::Signed>(release::SignedJSON)));

// Nests kPendingJSON, which therefore has to be defined above it. With no waiting release, the
// "available" key is left out altogether.
inline constexpr auto kStateJSON =
    base::JSONRecord<State>(base::Field("enabled", &State::enabled), base::Field("current", &State::current),
                            base::OmitEmpty("checked", &State::checked), base::OmitEmpty("error", &State::error),
                            base::OmitEmpty("available", &State::available, kPendingJSON));

}  // namespace

json::value PendingJSON(const Pending& pending) { return kPendingJSON.Tree(pending); }
json::value StateJSON(const State& state) { return kStateJSON.Tree(state); }

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Pending& out) {
  return kPendingJSON.Read(value, path, mode, out);
}

// Indented by two spaces per level; DecodePending reads the result back.
std::string EncodePending(const Pending& pending) {
  base::EncodeOptions options;
  options.indent = "  ";
  return base::MustEncodeJSON(PendingJSON(pending), options);
}

// A failed read returns just the error, so a Pending filled halfway never reaches the caller.
base::Result<Pending> DecodePending(std::string_view text) {
  Pending pending;
  if (base::Status s = base::DecodeJSON(text, base::DecodeMode::kLenient, pending); !s) return base::Fail(s.error());
  return pending;
}

}  // namespace update
