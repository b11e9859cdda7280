// The lane's configuration document: the shop, this lane and its devices, the sale rules, the
// staff, the back-office integration and the shop server link, with the built-in document and
// the small methods of its records.
//
// The document has two JSON forms with the same keys in the same order. The wire form (what the
// manager console reads and sends) holds every credential in plain text. The persisted form
// (the configuration file and the database's copy) holds the credential fields sealed by a
// Protector (protect.h): the tokens of terminals, the fiscal operator's login, password and API
// key, the shop server's key and the integration token. Reading accepts either form and plain
// credentials in both; a sealed value that did not change is written back as it was read.
//
// A document is a plain value: copy it freely, but serialise changes to one copy yourself.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.h"
#include "core/base/json.h"
#include "core/base/time.h"
#include "core/policy/policy.h"

namespace config {

class Protector;
class Random;

// The working hours in minutes of the local day; set is false for around the clock.
struct WorkingHours {
  int opens = 0;
  int closes = 0;
  bool set = false;

  bool operator==(const WorkingHours&) const = default;
};

// A credential field. It holds the plain value once opened; it also remembers the sealed text it
// was opened from, so that an unchanged value is written back byte for byte. Whether a value is
// sealed is known from how it was made, never from its text: a plain value that happens to
// begin with kSealedPrefix is sealed like any other when the document is written. Its value
// never goes to the log: it has no text conversion of its own.
class Secret {
 public:
  Secret() = default;
  // A plain value, whatever its text.
  explicit Secret(std::string plain) : plain_(std::move(plain)) {}
  // A value as the persisted form holds it: sealed (Sealed() until opened) when it begins with
  // kSealedPrefix, as every sealed text and, once written, every credential does; plain
  // otherwise (documents written before credentials were sealed).
  static Secret Stored(std::string text);

  // The value. For a value read in sealed form and not yet opened (Sealed()), the sealed text.
  const std::string& Plain() const { return plain_; }
  bool Empty() const { return plain_.empty(); }
  // True while the value is a sealed text that has not been opened.
  bool Sealed() const { return unopened_; }
  // Opens a sealed value in place; a plain or already opened value is left as it is.
  base::Status Open(Protector& protector);

  // Equal values in the same state (the remembered sealed text plays no part).
  bool operator==(const Secret& other) const { return plain_ == other.plain_ && unopened_ == other.unopened_; }

 private:
  friend base::Result<base::json::value> SealedJSON(const Secret& secret, Protector& protector);
  std::string plain_;
  std::string sealed_;     // the text plain_ was opened from; empty when none
  bool unopened_ = false;  // plain_ is a sealed text not yet opened
};

// Colours of the screens: theme token key -> colour ("#rgb" or "#rrggbb"; empty: the screens'
// own). The tokens are ThemeTokens (theme.h).
struct Theme : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;

  // CSS custom property ("--" and the key) -> trimmed colour, for the keys of tokens only and
  // only for colours not empty after trimming.
  std::map<std::string, std::string> CSS() const;
  // Refuses a key that is no token's, "config: неизвестный цвет %q", or a malformed colour,
  // "config: <token label>: %q — цвет пишется как #rrggbb".
  base::Status Validate() const;
};

struct Store {
  std::string name{};
  std::string timezone{};  // time-zone database name
  std::vector<std::string> denies_categories{};
  config::Theme theme{};
  std::string setup_at{};  // RFC 3339 in UTC; empty while the lane has not been set up

  bool operator==(const Store&) const = default;
};

struct Lamp {
  std::string port{};  // empty: no lamp
  int baud = 0;
  std::map<std::string, std::vector<std::string>> commands{};  // lamp state -> command texts

  // baud, or 9600 when it is 0 or negative.
  int LampBaud() const { return baud > 0 ? baud : 9600; }

  bool operator==(const Lamp&) const = default;
};

struct Terminal {
  std::string name{};
  std::string kind{};  // "kaspi", "halyk" or "simulator"
  std::string addr{};
  Secret token{};
  Secret refresh_token{};
  std::string token_expires{};  // RFC 3339
  std::string terminal_id{};
  std::string cert_file{};
  std::string key_file{};
  std::string ca_file{};
  // The SHA-256 fingerprint of the terminal's own certificate (64 hex digits), recorded when the
  // lane registered with a terminal reached over https; empty until then.
  std::string cert_fingerprint{};
  bool prints_own_slip = false;

  // The trimmed name, or the kind as written when the name is empty.
  std::string ID() const;
  // A trimmed address that is not empty and a kind that is neither empty nor "simulator".
  bool Configured() const;

  bool operator==(const Terminal&) const = default;
};

struct PayButton {
  std::string label{};
  std::string terminal{};  // a terminal's ID()
  std::string method{};    // "card" or "qr"
  std::string color{};

  bool operator==(const PayButton&) const = default;
};

struct KKM {
  std::string kind{};  // "webkassa" or "simulator"; empty: the simulated register
  std::string addr{};
  Secret login{};
  Secret password{};
  Secret api_key{};
  std::string cashbox{};
  std::string serial{};
  int tax_type = 0;
  int vat_percent = 0;

  bool operator==(const KKM&) const = default;
};

struct Lane {
  std::string id{};
  std::string addr{};
  int64_t max_basket_items = 0;  // 0: no limit
  std::vector<std::string> languages{};
  std::string catalog_file{};
  std::string data_dir{};
  bool open_browser = false;
  std::string opens_at{};  // "HH:MM"; empty with closes_at empty: around the clock
  std::string closes_at{};
  bool kiosk = false;
  bool lock_keys = false;
  std::vector<std::string> bag_skus{};
  bool picker_all = false;
  bool scanner_bar = false;
  config::Lamp lamp{};
  std::vector<Terminal> terminals{};
  std::vector<PayButton> pay_buttons{};
  std::string update_url{};
  config::KKM kkm{};
  std::string manual_weight{};  // "off", "attendant" or "customer"

  bool operator==(const Lane&) const = default;
};

struct Category {
  std::string id{};
  uint32_t bit = 0;  // 0 asks for one to be assigned
  std::map<std::string, std::string> names{};
  int min_age = 0;

  // The name in lang when present and not empty, else the "ru" name when so, else the id.
  std::string Name(std::string_view lang) const;

  bool operator==(const Category&) const = default;
};

struct Window {
  std::vector<std::string> categories{};
  std::string from{};  // "HH:MM"
  std::string to{};
  std::vector<std::string> days{};  // "sun" to "sat"; empty: every day
  std::string note{};               // the citation; empty: one is composed

  bool operator==(const Window&) const = default;
};

struct MarkingRule {
  std::string type{};          // a marking type name
  std::string request_from{};  // "YYYY-MM-DD"
  std::string enforce_from{};

  bool operator==(const MarkingRule&) const = default;
};

struct Rules {
  std::string version{};
  int default_min_age = 0;
  std::vector<Category> categories{};
  std::vector<Window> windows{};
  std::vector<MarkingRule> marking{};

  bool operator==(const Rules&) const = default;
};

struct Staff {
  std::string id{};
  std::string uid{};  // six-character sign-in code
  std::string name{};
  std::string barcode{};  // badge code
  std::string role{};     // "attendant" or "manager"
  std::string pin{};      // plain PIN, only in a document not yet loaded
  std::string pin_hash{};
  bool disabled = false;

  // Not disabled, and the role is "attendant" or "manager".
  bool MayApprove() const;
  // Not disabled, and the role is "manager".
  bool MayManage() const;

  bool operator==(const Staff&) const = default;
};

struct Integration {
  Secret token{};
  bool enabled = false;

  bool operator==(const Integration&) const = default;
};

struct ShopServer {
  std::string url{};
  Secret token{};

  // The trimmed url is not empty.
  bool Configured() const;

  bool operator==(const ShopServer&) const = default;
};

struct Config {
  int version = 0;
  config::Store store{};
  config::Lane lane{};
  config::Rules rules{};
  std::vector<Staff> staff{};
  config::Integration integration{};
  ShopServer server{};

  // The policy rule set in the shop's time zone. It derives only; validate the result with its
  // Validate. Refuses "config: unknown timezone %q: %w" and the readers' messages (rules.h);
  // on failure the rule set is empty.
  base::Result<policy::RuleSet> RuleSet() const;
  // Each category's id -> its bit.
  std::map<std::string, uint32_t> CategoryBits() const;

  // Stores the normalised sign-in code of every member whose code is valid, and issues a new
  // one (up to 100 draws, unique among the codes present) to every member without one. True
  // when the document changed.
  bool EnsureStaffUIDs();
  bool EnsureStaffUIDs(Random& random);
  // Gives every member whose trimmed badge code is empty the badge DerivedStaffBarcode(id), so
  // that every lane gives the same member the same badge. True when the document changed.
  bool EnsureStaffBarcodes();
  // Hashes the plain PINs in order, moving each into pin_hash. Stops at the first failure with
  // "config: staff %q: %w", leaving that member and the following ones as they were. changed
  // tells whether the document changed, also when it then failed.
  base::Status HashPlaintextPINs(bool& changed);

  // Loading, normalising and validating (load.cpp).
  // Normalises (fills what is empty, hashes plain PINs, issues badges and sign-in codes), then
  // validates; the result is the validation's.
  base::Status Prepare();
  // The first problem of the whole document, "config: ..." (or the rule set's own message), or
  // none. It begins with the identifiers (lane.id, terminal names, category and staff ids: at
  // most 64 bytes) and paths (lane.catalogFile, lane.dataDir, lane.lamp.port, the terminals'
  // certFile, keyFile and caFile: at most 4096 bytes): "config: <field> must not hold control
  // characters", "config: <field> must be at most %d bytes, got %d".
  base::Status Validate() const;
  // Gives every category with bit 0 its preferred bit (alcohol-strong 1, alcohol-light 2,
  // tobacco 4) when free, else the lowest free power of two from 256 up. True when it assigned
  // any.
  bool AssignBits();
  // From opensAt and closesAt; not set when opensAt is empty. An unreadable time counts as 0.
  WorkingHours OpenMinutes() const;
  // The first active member with a PIN hash whose normalised sign-in code is code's, when pin
  // verifies against the hash. Costs one hash computation for any non-empty code and PIN (an
  // unknown code verifies against DummyHash), none otherwise.
  std::optional<Staff> FindStaff(std::string_view code, std::string_view pin) const;
  // The first active attendant or manager whose badge is the trimmed code exactly.
  std::optional<Staff> FindStaffByBarcode(std::string_view code) const;

  // First-run setup (setup.cpp).
  // True while setupAt is blank.
  bool SetupNeeded() const;
  // setupAt becomes now in UTC, RFC 3339 with whole seconds ("2026-12-16T22:15:00Z").
  void MarkSetup(const base::Time& now);

  bool operator==(const Config&) const = default;
};

// A fresh built-in document; every call builds new lists and maps. The staff's PINs and badge
// codes are settings of the build.
Config Default();

// Reads the configuration file at path (its first JSON value, strictly, keys in any letter
// case, into an empty document; credentials sealed or plain), normalises and validates it, and
// rewrites it when normalising changed it, when it held a credential in plain form or when its
// mode is not 0600. A missing file gets the normalised built-in document (created true).
// Refuses "config: reading %s: %w", "config: parsing %s: %w", validation's messages and
// Save's; no document comes with an error, and a document that fails validation is never
// written.
struct Loaded {
  Config config;
  bool created = false;
};
base::Result<Loaded> Load(const std::string& path, Protector& protector);
// Hashes the plain PINs of config (changing it; "config: staff %q: %w") and replaces the file
// at path with its persisted form, two-space indented with a final line feed, mode 0600,
// through a synced temporary file and a rename: "config: creating %s: %w" (the folder, made
// 0755), "config: encoding: %w", "config: writing %s: %w" (the temporary), "config: replacing
// %s: %w". A failed write leaves the old file whole. When path is a symbolic link (or a chain
// of them), the file it leads to is the one replaced, its temporary beside it, and the links
// stay; the messages then name that file.
base::Status Save(const std::string& path, Config& config, Protector& protector);

// The first manager of a new shop and the PIN to show once.
struct NewManager {
  Staff staff;  // "manager-1", a new sign-in code and badge, the PIN in plain form, no hash
  std::string pin;
};
// Refuses the generators' messages (staff.h).
base::Result<NewManager> FirstManager(std::string_view name);

// What first-run setup shows the manager once.
struct FirstRunCredentials {
  std::string uid;
  std::string pin;
};
// Sets up a new shop in config: the trimmed shop name, a staff list of the first manager alone,
// setupAt, then normalises and validates. Refuses "config: у магазина должно быть название",
// "config: у первого сотрудника должно быть имя", "config: первичная настройка уже пройдена",
// "config: не удалось подготовить учётную запись", FirstManager's and validation's messages.
// config changes from the naming on, also when it then fails: work on a copy.
base::Result<FirstRunCredentials> StartShop(Config& config, std::string_view shop, std::string_view manager,
                                            const base::Time& now);

// The wire form: every credential in plain text.
base::json::value WireJSON(const Config& config);
// The persisted form: every credential not empty sealed by protector (a value opened from a
// sealed text is written as that text). Refuses what the protector refuses.
base::Result<base::json::value> PersistedJSON(const Config& config, Protector& protector);

// Reads a document in its persisted form into an empty document (not into the defaults): its
// credentials as Secret::Stored takes them, plain ones accepted, and the sealed ones opened with
// protector once the whole document is read. Refuses the reader's messages ("json: ..."), and,
// naming the credential's field, "config: <field>: %w" (lane.kkm.password, server.token,
// lane.terminals[0].token, ...) with "config: a sealed credential needs the secret key" when
// there is no protector or the protector's refusal.
base::Result<Config> DecodeConfig(const base::json::value& value, base::DecodeMode mode, Protector* protector);
// DecodeConfig of JSON text (its first value; text after it is refused).
base::Result<Config> ParseConfig(std::string_view text, base::DecodeMode mode, Protector* protector);

// The JSON form of each record (wire form) and its reader, for documents that carry them.
base::json::value ToJSON(const Secret& secret);
base::json::value ToJSON(const Theme& theme);
base::json::value ToJSON(const Store& store);
base::json::value ToJSON(const Lamp& lamp);
base::json::value ToJSON(const Terminal& terminal);
base::json::value ToJSON(const PayButton& button);
base::json::value ToJSON(const KKM& kkm);
base::json::value ToJSON(const Lane& lane);
base::json::value ToJSON(const Category& category);
base::json::value ToJSON(const Window& window);
base::json::value ToJSON(const MarkingRule& rule);
base::json::value ToJSON(const Rules& rules);
base::json::value ToJSON(const Staff& staff);
base::json::value ToJSON(const Integration& integration);
base::json::value ToJSON(const ShopServer& server);

// Readers of the same (wire) forms, found by base::ObjectReader. A credential is read as a plain
// value (persisted forms go through DecodeConfig), and a credential field holding something
// other than text is refused naming the field and the kind, never the value: "json: cannot
// unmarshal number into field lane.kkm.password of type string".
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Secret& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Theme& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Store& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Lamp& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Terminal& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      PayButton& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, KKM& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Lane& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Category& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Window& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      MarkingRule& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Rules& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Staff& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      Integration& out);
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode,
                      ShopServer& out);
// The whole document, credentials plain (DecodeConfig reads the persisted form).
base::Status ReadJSON(const base::json::value& value, const base::JSONPath& path, base::DecodeMode mode, Config& out);
// Opens every sealed credential of the document with protector; refuses, naming the field
// ("config: <field>: %w"), a sealed one without a protector, "config: a sealed credential needs
// the secret key", and the protector's refusals.
base::Status OpenSecrets(Config& config, Protector* protector);

}  // namespace config
