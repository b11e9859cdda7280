/*
 * Turns the release records into JSON values and back. Each writer fills an object key by key, and
 * ManifestJSON reaches ArtifactJSON through ArtifactsJSON for both of its file lists. Each
 * ReadJSON overload hands base::ReadJSONObject a callback that pairs the same key names with the
 * fields, so a key renamed in a writer must be renamed in its reader too, or the record no longer
 * survives the round trip.
 */
#include "core/release/release.h"

namespace release {

namespace json = base::json;

namespace {

// An empty list gives an empty array, which ManifestJSON writes out for files and drops for
// server.
json::array ArtifactsJSON(const std::vector<Artifact>& artifacts) {
  json::array out;
  out.reserve(artifacts.size());
  for (const Artifact& a : artifacts) out.push_back(ArtifactJSON(a));
  return out;
}

}  // namespace

// Keys are assigned in the order the tests expect in the encoded text, so moving a line changes
// the output.
json::value BuildJSON(const Build& build) {
  json::object o;
  o["version"] = build.version;
  o["commit"] = build.commit;
  o["date"] = build.date;
  o["os"] = build.os;
  o["arch"] = build.arch;
  return o;
}

json::value ArtifactJSON(const Artifact& artifact) {
  json::object o;
  o["os"] = artifact.os;
  o["arch"] = artifact.arch;
  o["name"] = artifact.name;
  o["url"] = artifact.url;
  // Written even when 0, the value that stands for a length not stated.
  o["size"] = artifact.size;
  o["sha256"] = artifact.sha256;
  return o;
}

json::value ManifestJSON(const Manifest& manifest) {
  json::object o;
  o["version"] = manifest.version;
  o["released"] = manifest.released;
  base::PutOmitEmpty(o, "notes", json::value(manifest.notes));
  // Assigned directly rather than through PutOmitEmpty, so a manifest without files still carries
  // "files":[].
  o["files"] = ArtifactsJSON(manifest.files);
  base::PutOmitEmpty(o, "server", ArtifactsJSON(manifest.server));
  base::PutOmitEmpty(o, "minimum", json::value(manifest.minimum));
  return o;
}

json::value SignedJSON(const Signed& document) {
  json::object o;
  o["payload"] = document.payload;
  o["signature"] = document.signature;
  return o;
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Build& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Build& b) {
    r.Read("version", b.version).Read("commit", b.commit).Read("date", b.date).Read("os", b.os).Read("arch", b.arch);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Artifact& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Artifact& a) {
    r.Read("os", a.os)
        .Read("arch", a.arch)
        .Read("name", a.name)
        .Read("url", a.url)
        .Read("size", a.size)
        .Read("sha256", a.sha256);
  });
}

// The path locates a fault inside nested values, as in "files[0].size" for a wrong size in the
// first file.
base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Manifest& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Manifest& m) {
    r.Read("version", m.version)
        .Read("released", m.released)
        .Read("notes", m.notes)
        .Read("files", m.files)
        .Read("server", m.server)
        .Read("minimum", m.minimum);
  });
}

base::Status ReadJSON(const json::value& value, const base::JSONPath& path, base::DecodeMode mode, Signed& out) {
  return base::ReadJSONObject(value, path, mode, out, [](base::ObjectReader& r, Signed& s) {
    r.Read("payload", s.payload).Read("signature", s.signature);
  });
}

}  // namespace release
