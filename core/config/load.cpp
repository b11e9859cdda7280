// Reading and writing the configuration file, normalising, validation and the three look-ups
// the lane asks of a loaded document.
#include <filesystem>
#include <set>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/text.h"
#include "core/config/config.h"
#include "core/config/internal.h"
#include "core/config/protect.h"
#include "core/config/staff.h"

namespace config {

using base::Errorf;
using base::Fail;
using base::Status;

namespace internal {

// Load and Prepare come through here; the overload taking a Random lets a caller supply the source
// the token and staff codes are drawn from.
bool Normalize(Config& c) { return Normalize(c, SystemRandom()); }

// Returns true when anything was altered, which Load takes as a reason to write the file anew. It
// must therefore settle: a second run over its own result has to return false, or each start would
// rewrite the file.
bool Normalize(Config& c, Random& random) {
  bool changed = false;
  // Only an empty string is replaced. A wrong value stays as it is for Validate to refuse, so a
  // typing mistake is not silently turned into a default.
  auto fill = [&changed](std::string& field, const char* value) {
    if (!field.empty()) return;
    field = value;
    changed = true;
  };
  if (c.version == 0) {
    c.version = 1;
    changed = true;
  }
  fill(c.store.timezone, "Asia/Almaty");
  fill(c.lane.id, "lane-01");
  fill(c.lane.addr, "127.0.0.1:8080");
  if (c.lane.languages.empty()) {
    c.lane.languages = {"kk", "ru", "en"};
    changed = true;
  }
  fill(c.lane.catalog_file, "products.json");
  fill(c.lane.data_dir, "data");
  fill(c.lane.manual_weight, "attendant");
  fill(c.rules.version, "store-rules");
  // Zero counts as not set, so a file that says 0 here ends with 21.
  if (c.rules.default_min_age == 0) {
    c.rules.default_min_age = 21;
    changed = true;
  }
  if (c.integration.token.Empty()) {
    // A failing random source leaves the token empty; the feed endpoint then admits nobody.
    if (auto token = NewToken(random)) {
      c.integration.token = Secret(std::move(*token));
      changed = true;
    }
  }
  // The call stands to the left of || on purpose: written as "changed || c.AssignBits()", it would
  // be skipped as soon as an earlier default had set changed. The same holds for the two staff
  // steps below.
  changed = c.AssignBits() || changed;
  bool hashed = false;
  (void)c.HashPlaintextPINs(hashed);  // Save reports a PIN that cannot be hashed
  changed = hashed || changed;
  changed = c.EnsureStaffBarcodes() || changed;
  changed = c.EnsureStaffUIDs(random) || changed;
  return changed;
}

// The steps depend on their order: the text is parsed and read strictly, the credentials are
// examined as the file held them, and only then opened with the protector. The caller receives
// readable credentials, with plain telling it that at least one lay unsealed on disk.
base::Result<Config> ReadFileDocument(std::string_view text, Protector* protector, bool& plain) {
  // Only the first JSON value counts; text after it is ignored and disappears when the file is
  // next rewritten.
  auto value = base::ParseFirstJSON(text);
  if (!value) return Fail(value.error());
  // A file holding just null gets a type error here, so it cannot end up as an empty document that
  // Normalize would fill with defaults.
  if (value->is_null()) return Fail(base::JSONTypeError(*value, base::JSONPath(), "object"));
  Config c;
  if (Status s = ReadJSON(*value, base::JSONPath(), base::DecodeMode::kStrictAnyCase, c); !s) return Fail(s.error());
  TakeStored(c);
  plain = false;
  // This has to run before OpenSecrets, while Sealed still speaks of the stored form. An empty
  // credential is not counted, since there is nothing to seal and counting it would rewrite the
  // file on each load.
  for (const NamedSecret& named : Secrets(c)) plain = plain || (!named.secret->Empty() && !named.secret->Sealed());
  if (Status s = OpenSecrets(c, protector); !s) return Fail(s.error());
  return c;
}

}  // namespace internal

// The bits already named are collected first, so a category early in the list cannot take one that
// a later entry names. Example: with alcohol-strong holding 4, tobacco finds its preferred 4 taken
// and receives 256. Bits that are set are never altered here, even when two categories share one;
// the rule set's validation refuses that.
bool Config::AssignBits() {
  uint32_t used = 0;
  for (const Category& c : rules.categories) used |= c.bit;
  bool changed = false;
  for (Category& c : rules.categories) {
    if (c.bit != 0) continue;
    // These three ids have a fixed first choice of 1, 2 or 4; other ids get 0, which sends them to
    // the search below.
    uint32_t preferred = c.id == "alcohol-strong" ? 1 : c.id == "alcohol-light" ? 2 : c.id == "tobacco" ? 4 : 0;
    uint32_t bit = 0;
    if (preferred != 0 && (used & preferred) == 0) {
      bit = preferred;
    } else {
      // The search offers 256 up to 2^31, 24 bits in all, and never 8 to 128. The counter is 64
      // bits wide so that the last shift gives 2^32 and ends the loop; in 32 bits it would wrap to
      // 0 and stay below the limit for ever.
      for (uint64_t b = 256; b <= (uint64_t{1} << 31); b <<= 1) {
        if ((used & b) == 0) {
          bit = static_cast<uint32_t>(b);
          break;
        }
      }
    }
    if (bit == 0) continue;  // none free: validation refuses the category
    c.bit = bit;
    used |= bit;
    changed = true;
  }
  return changed;
}

namespace {

// Identifiers (the lane's, a terminal's, a category's, a member's) travel in transaction ids,
// receipts and the shop server's records; paths reach the file system.
constexpr size_t kMaxIdentifier = 64;
constexpr size_t kMaxPath = 4096;

// The limit counts bytes, not letters: Cyrillic takes two bytes a letter in UTF-8, so an
// identifier of 32 such letters already fills 64. The size is tested first, which spares scanning
// an oversized text.
Status CheckText(std::string_view field, std::string_view text, size_t limit) {
  if (text.size() > limit)
    return Fail(Errorf("config: %s must be at most %d bytes, got %d", field, limit, text.size()));
  for (char c : text) {
    // Without the cast, a platform with signed char would see UTF-8 bytes such as 0xD0 as
    // negative, hence below 0x20, and refuse ordinary Cyrillic. A NUL inside the text is caught
    // too, because the view carries its length.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return Fail(Errorf("config: %s must not hold control characters", field));
  }
  return base::Ok();
}

// Identifiers and paths hold no control character and keep to a sane length. Whether a path may
// be absolute or leave the lane's folder is the process's to decide when it starts.
Status CheckTexts(const Config& c) {
  const Lane& l = c.lane;
  // The text is a reference into the document, which must outlive the list; the field name is
  // owned because it is put together on the spot. The first offender in list order is the one
  // reported.
  struct Text {
    std::string field;
    const std::string& text;
    size_t limit;
  };
  std::vector<Text> texts = {
      {"lane.id", l.id, kMaxIdentifier},
      {"lane.catalogFile", l.catalog_file, kMaxPath},
      {"lane.dataDir", l.data_dir, kMaxPath},
      {"lane.lamp.port", l.lamp.port, kMaxPath},
  };
  for (size_t i = 0; i < l.terminals.size(); ++i) {
    const Terminal& t = l.terminals[i];
    // Entries are named by index because the name or id may be the very text being refused.
    std::string at = "lane.terminals[" + std::to_string(i) + "].";
    texts.push_back({at + "name", t.name, kMaxIdentifier});
    texts.push_back({at + "certFile", t.cert_file, kMaxPath});
    texts.push_back({at + "keyFile", t.key_file, kMaxPath});
    texts.push_back({at + "caFile", t.ca_file, kMaxPath});
  }
  for (size_t i = 0; i < c.rules.categories.size(); ++i) {
    texts.push_back({"rules.categories[" + std::to_string(i) + "].id", c.rules.categories[i].id, kMaxIdentifier});
  }
  for (size_t i = 0; i < c.staff.size(); ++i) {
    texts.push_back({"staff[" + std::to_string(i) + "].id", c.staff[i].id, kMaxIdentifier});
  }
  for (const Text& t : texts) {
    if (Status s = CheckText(t.field, t.text, t.limit); !s) return s;
  }
  return base::Ok();
}

// Expects a normalised document: an empty language list or weighing mode is refused here, not
// filled in. The first failure ends the check.
Status CheckLaneAndShop(const Config& c) {
  if (auto zone = base::Zone::Load(c.store.timezone); !zone)
    return Fail(Errorf("config: unknown timezone %q: %w", c.store.timezone, zone.error()));
  if (Status s = c.store.theme.Validate(); !s) return s;
  const Lane& l = c.lane;
  if (l.max_basket_items < 0) return Fail(base::Error::New("config: maxBasketItems cannot be negative"));
  // Once this holds, looking at opens_at alone tells whether hours are set, which both the block
  // below and OpenMinutes rely on.
  if (l.opens_at.empty() != l.closes_at.empty())
    return Fail(base::Error::New("config: opensAt and closesAt must both be set, or both empty"));
  if (!l.opens_at.empty()) {
    auto opens = internal::ParseHHMM(l.opens_at);
    if (!opens) return Fail(Errorf("config: opensAt: %w", opens.error()));
    auto closes = internal::ParseHHMM(l.closes_at);
    if (!closes) return Fail(Errorf("config: closesAt: %w", closes.error()));
    // Minutes are compared, not texts, so 08:00 and 8:00 count as equal. Closing earlier than
    // opening is accepted, as for a lane open from 22:00 to 06:00.
    if (*opens == *closes) {
      return Fail(base::Error::New(
          "config: the lane opens and closes at the same minute; leave both empty for around the clock"));
    }
  }
  // Surrounding spaces are forgiven, but the scheme is matched in lower case only. A url of
  // nothing but spaces counts as not set, and then no token is demanded.
  if (std::string_view url = base::TrimSpace(c.server.url); !url.empty()) {
    if (!url.starts_with("http://") && !url.starts_with("https://"))
      return Fail(Errorf("config: server.url must start with http:// or https://, got %q", c.server.url));
    if (base::TrimSpace(c.server.token.Plain()).empty()) {
      return Fail(base::Error::New(
          "config: server.url is set but server.token is empty; take the lane key from `orvel-server -keys`"));
    }
  }
  if (l.manual_weight != "off" && l.manual_weight != "attendant" && l.manual_weight != "customer")
    return Fail(Errorf("config: manualWeight must be off, attendant or customer, got %q", l.manual_weight));
  if (l.languages.empty()) return Fail(base::Error::New("config: at least one language must be offered"));
  for (const std::string& lang : l.languages) {
    if (lang != "kk" && lang != "ru" && lang != "en")
      return Fail(Errorf("config: unsupported language %q (kk, ru, en)", lang));
  }
  return base::Ok();
}

// Categories go first because the windows and the shop's denied categories are looked up in the
// set of ids gathered from them.
Status CheckRules(const Rules& r, const Store& store) {
  std::set<std::string> ids;
  for (const Category& c : r.categories) {
    if (c.id.empty()) return Fail(base::Error::New("config: a category has no id"));
    if (!ids.insert(c.id).second) return Fail(Errorf("config: duplicate category id %q", c.id));
    // Both ends are allowed: 0 and 30 pass, 31 is refused.
    if (c.min_age < 0 || c.min_age > 30)
      return Fail(Errorf("config: category %q has implausible minAge %d", c.id, c.min_age));
    if (c.names.empty()) return Fail(Errorf("config: category %q has no names", c.id));
  }
  for (const Window& w : r.windows) {
    if (w.categories.empty()) return Fail(Errorf("config: window %s–%s applies to no category", w.from, w.to));
    for (const std::string& id : w.categories) {
      if (!ids.contains(id)) return Fail(Errorf("config: window %s–%s names unknown category %q", w.from, w.to, id));
    }
    auto from = internal::ParseHHMM(w.from);
    if (!from) return Fail(Errorf("config: window from: %w", from.error()));
    auto to = internal::ParseHHMM(w.to);
    if (!to) return Fail(Errorf("config: window to: %w", to.error()));
    // Only equal minutes are refused, so 23:00–23:0 fails while 21:00–12:00, whose end lies before
    // its start, passes.
    if (*from == *to) {
      return Fail(Errorf("config: window %s–%s is empty; to cover a whole day use 00:00–23:59", w.from, w.to));
    }
    for (const std::string& day : w.days) {
      if (auto d = internal::ParseWeekday(day); !d)
        return Fail(Errorf("config: window %s–%s: %w", w.from, w.to, d.error()));
    }
  }
  for (const std::string& id : store.denies_categories) {
    if (!ids.contains(id)) return Fail(Errorf("config: deniesCategories names unknown category %q", id));
  }
  std::set<std::string> types;
  for (const MarkingRule& m : r.marking) {
    if (auto t = internal::ParseMarkingType(m.type); !t) return Fail(Errorf("config: %w", t.error()));
    if (!types.insert(m.type).second) return Fail(Errorf("config: duplicate marking rule for %q", m.type));
    auto request = internal::ParseDate(m.request_from);
    if (!request) return Fail(Errorf("config: marking %s requestFrom: %w", m.type, request.error()));
    auto enforce = internal::ParseDate(m.enforce_from);
    if (!enforce) return Fail(Errorf("config: marking %s enforceFrom: %w", m.type, enforce.error()));
    // Enforcing on the same day as requesting is accepted; only an earlier date is refused.
    if (enforce->Before(*request)) return Fail(Errorf("config: marking %s enforces before it requests", m.type));
  }
  return base::Ok();
}

// Disabled members go through the same checks, and their ids and badges still count as taken. They
// differ only in the two closing questions, which need somebody active.
Status CheckStaff(const std::vector<Staff>& staff) {
  std::set<std::string> ids, badges;
  bool approver = false, manager = false;
  for (const Staff& s : staff) {
    if (s.id.empty()) return Fail(base::Error::New("config: a staff entry has no id"));
    if (!ids.insert(s.id).second) return Fail(Errorf("config: duplicate staff id %q", s.id));
    if (base::TrimSpace(s.barcode).empty()) return Fail(Errorf("config: staff %q has no barcode", s.id));
    if (!badges.insert(s.barcode).second) return Fail(Errorf("config: duplicate staff barcode %q", s.barcode));
    if (s.role != "attendant" && s.role != "manager")
      return Fail(Errorf("config: staff %q has unknown role %q (attendant, manager)", s.id, s.role));
    // A plain PIN does not satisfy this: the hash is what counts, so HashPlaintextPINs has to have
    // run before.
    if (s.pin_hash.empty()) return Fail(Errorf("config: staff %q has no PIN", s.id));
    approver = approver || s.MayApprove();
    manager = manager || s.MayManage();
  }
  if (!approver) {
    return Fail(base::Error::New("config: no active attendant or manager; nobody could approve an age check"));
  }
  if (!manager) {
    return Fail(base::Error::New(
        "config: no active manager left; nobody could change prices, take a refund or close the shift"));
  }
  return base::Ok();
}

}  // namespace

// Changes nothing, so Normalize must come first. The rule set is built last, from categories
// already checked, and its own validation covers what the checks above leave out, such as missing
// or shared category bits.
Status Config::Validate() const {
  if (Status s = CheckTexts(*this); !s) return s;
  if (Status s = CheckLaneAndShop(*this); !s) return s;
  if (Status s = CheckRules(rules, store); !s) return s;
  if (Status s = CheckStaff(staff); !s) return s;
  auto rs = RuleSet();
  if (!rs) return Fail(rs.error());
  return rs->Validate();
}

Status Config::Prepare() {
  internal::Normalize(*this);
  return Validate();
}

// 08:00 to 22:00 gives 480, 1320 and true, in minutes after midnight. The fallback to 0 is reached
// only by a text that does not parse, which Validate refuses.
WorkingHours Config::OpenMinutes() const {
  if (lane.opens_at.empty()) return {};
  auto opens = internal::ParseHHMM(lane.opens_at);
  auto closes = internal::ParseHHMM(lane.closes_at);
  return {opens ? *opens : 0, closes ? *closes : 0, true};
}

// Codes are normalised on both sides, so " abc-de_f " finds ABCDEF. Each attempt with a usable
// code and PIN costs one verification, whether or not the code belongs to anybody.
std::optional<Staff> Config::FindStaff(std::string_view code, std::string_view pin) const {
  std::string uid = NormalizeUID(code);
  // An empty code must stop here, or it would equal the empty code of a member who has none.
  if (uid.empty() || pin.empty()) return std::nullopt;
  for (const Staff& s : staff) {
    if (s.disabled || s.pin_hash.empty() || NormalizeUID(s.uid) != uid) continue;
    // The first active member with the code decides; a wrong PIN ends the search, which keeps the
    // cost at one hash.
    if (!VerifyPIN(s.pin_hash, pin)) return std::nullopt;
    return s;
  }
  // Nobody has the code: a wrong code takes as long as a wrong PIN.
  (void)VerifyPIN(DummyHash(), pin);
  return std::nullopt;
}

// The badge must match exactly, letter case included, once spaces and line ends around the scan
// are trimmed. A match in another role is passed over and the search goes on.
std::optional<Staff> Config::FindStaffByBarcode(std::string_view code) const {
  std::string_view trimmed = base::TrimSpace(code);
  if (trimmed.empty()) return std::nullopt;
  for (const Staff& s : staff) {
    if (!s.disabled && s.barcode == trimmed && (s.role == "attendant" || s.role == "manager")) return s;
  }
  return std::nullopt;
}

namespace {

// The file a configuration path stands for: the path itself, or the end of the chain of
// symbolic links it names (a relative target read from its link's folder), so that a write
// replaces that file and keeps the links. Refuses "readlink %s: <reason>" and "%s: too many
// levels of symbolic links".
base::Result<std::string> LinkedFile(const std::string& path) {
  namespace fs = std::filesystem;
  std::string at = path;
  // Up to 32 links are followed; the last round only confirms that the 32nd led to something that
  // is not a link.
  for (int hops = 0; hops <= 32; ++hops) {
    std::error_code ec;
    fs::file_status status = fs::symlink_status(at, ec);
    if (ec || !fs::is_symlink(status)) return at;  // not a link, or nothing there yet
    fs::path target = fs::read_symlink(at, ec);
    if (ec) return Fail(Errorf("readlink %s: %s", at, base::SystemText(ec.value())));
    at = target.is_absolute() ? target.string() : (fs::path(base::file::DirOf(at)) / target).string();
  }
  return Fail(Errorf("%s: too many levels of symbolic links", path));
}

}  // namespace

// The configuration is changed in place: plain PINs become hashes in the caller's copy too.
// Hashing comes before the disk is touched, so a bad PIN leaves both file and folders as they
// were.
Status Save(const std::string& path, Config& config, Protector& protector) {
  bool hashed = false;
  if (Status s = config.HashPlaintextPINs(hashed); !s) return s;
  auto linked = LinkedFile(path);
  if (!linked) return Fail(Errorf("config: replacing %s: %w", path, linked.error()));
  const std::string& file = *linked;
  std::string dir = base::file::DirOf(file);
  // The folder is that of the file at the end of the links, so a link pointing into a folder not
  // yet made still works.
  if (Status s = base::file::MakeDirs(dir, 0755); !s) return Fail(Errorf("config: creating %s: %w", dir, s.error()));
  auto doc = PersistedJSON(config, protector);
  if (!doc) return Fail(Errorf("config: encoding: %w", doc.error()));
  base::EncodeOptions options;
  options.indent = "  ";
  std::string text = base::MustEncodeJSON(*doc, options) + "\n";
  // This must be the name WriteAtomic gives its temporary file, since the failure text is searched
  // for it below.
  std::string temporary = file + ".tmp";
  if (Status s = base::file::WriteAtomic(file, text, 0600); !s) {
    // The helper names the failing step and its file; a step on the temporary file is a write,
    // the rename and the folder's flush are the replacing.
    std::string_view message = s.error().Message();
    bool on_temporary = message.starts_with("file: ") &&
                        message.find(" " + temporary + ":") != std::string_view::npos &&
                        !message.starts_with("file: rename ");
    if (on_temporary) return Fail(Errorf("config: writing %s: %w", temporary, s.error()));
    return Fail(Errorf("config: replacing %s: %w", file, s.error()));
  }
  return base::Ok();
}

// The most of a configuration file read: many times what a shop's lane, staff and rules take.
constexpr size_t kConfigFileLimit = size_t{1} << 20;

// Everything that can refuse the document runs before Save, so a refused file keeps its content
// and its permissions. A failing Save fails the load as well.
base::Result<Loaded> Load(const std::string& path, Protector& protector) {
  auto text = base::file::ReadWhole(path, kConfigFileLimit);
  if (!text) {
    // Only a missing file leads to a fresh document. Any other read failure is returned, so
    // defaults never replace a file that exists but could not be read.
    if (!base::Is(text.error(), base::file::ErrNotExist()))
      return Fail(Errorf("config: reading %s: %w", path, text.error()));
    Loaded fresh{Default(), true};
    internal::Normalize(fresh.config);
    if (Status s = fresh.config.Validate(); !s) return Fail(s.error());
    if (Status s = Save(path, fresh.config, protector); !s) return Fail(s.error());
    return fresh;
  }
  bool plain = false;
  auto read = internal::ReadFileDocument(*text, &protector, plain);
  if (!read) return Fail(Errorf("config: parsing %s: %w", path, read.error()));
  Loaded loaded{std::move(*read), false};
  bool changed = internal::Normalize(loaded.config);
  if (Status s = loaded.config.Validate(); !s) return Fail(s.error());
  // A plain credential is sealed and a file others may read is made private by writing it anew.
  auto mode = base::file::Permissions(path);
  // Permissions that cannot be read count as wrong. When none of the four conditions holds, the
  // file is not touched at all.
  if (changed || plain || !mode || *mode != 0600) {
    if (Status s = Save(path, loaded.config, protector); !s) return Fail(s.error());
  }
  return loaded;
}

}  // namespace config
