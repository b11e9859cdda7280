/*
 * Checks the JSON text of release records literally, key order included, then decodes text and
 * compares the result with the starting record by its defaulted equality. One test covers a Build,
 * a bare and a full Manifest with its Artifacts, and a Signed document.
 */
#include <gtest/gtest.h>

#include "core/release/release.h"

namespace release {
namespace {

// A failed decode is recorded with its message and the value is returned anyway, so the caller's
// comparison still runs.
template <typename T>
T Read(std::string_view text, base::DecodeMode mode = base::DecodeMode::kStrict) {
  T out;
  base::Status status = base::DecodeJSON(text, mode, out);
  EXPECT_TRUE(status) << status.error().Message();
  return out;
}

TEST(ReleaseJSON, FormsAndBack) {
  // The empty commit must still appear as a key.
  const Build build{.version = "2.7.2", .commit = "", .date = "2026-09-08T11:15:20Z", .os = "linux", .arch = "amd64"};
  const std::string build_text = base::MustEncodeJSON(BuildJSON(build));
  EXPECT_EQ(build_text, R"({"version":"2.7.2","commit":"","date":"2026-09-08T11:15:20Z","os":"linux","arch":"amd64"})");
  EXPECT_EQ(Read<Build>(build_text), build);

  // Without notes, server and minimum those keys vanish, while files stays as []; reading leaves
  // the missing fields empty, so the records compare equal.
  const Manifest bare{.version = "2.8.0", .released = "2026-10-01"};
  const std::string bare_text = base::MustEncodeJSON(ManifestJSON(bare));
  EXPECT_EQ(bare_text, R"({"version":"2.8.0","released":"2026-10-01","files":[]})");
  EXPECT_EQ(Read<Manifest>(bare_text), bare);

  const Artifact lane{"windows", "amd64", "orvel.exe", "https://example.kz/2.8.0/orvel.exe", 5242880, "ab12"};
  const Manifest full{.version = "2.8.0",
                      .released = "2026-10-01",
                      .notes = "Исправления",
                      .files = {lane},
                      .server = {{"linux", "amd64", "server", "server", 0, "cd34"}},
                      .minimum = "2.0.0"};
  const std::string full_text = base::MustEncodeJSON(ManifestJSON(full));
  EXPECT_EQ(full_text,
            R"({"version":"2.8.0","released":"2026-10-01","notes":"Исправления","files":[{"os":"windows",)"
            R"("arch":"amd64","name":"orvel.exe","url":"https://example.kz/2.8.0/orvel.exe","size":5242880,)"
            R"("sha256":"ab12"}],"server":[{"os":"linux","arch":"amd64","name":"server","url":"server","size":0,)"
            R"("sha256":"cd34"}],"minimum":"2.0.0"})");
  EXPECT_EQ(Read<Manifest>(full_text), full);

  const Signed document{"eyJ2IjoxfQ==", "c2ln"};
  const std::string signed_text = base::MustEncodeJSON(SignedJSON(document));
  EXPECT_EQ(signed_text, R"({"payload":"eyJ2IjoxfQ==","signature":"c2ln"})");
  // Lenient mode matches "Payload" to payload despite the capital and passes over the unknown key
  // "by".
  EXPECT_EQ(Read<Signed>(R"({"Payload":"eyJ2IjoxfQ==","signature":"c2ln","by":"x"})", base::DecodeMode::kLenient),
            document);
}

}  // namespace
}  // namespace release
