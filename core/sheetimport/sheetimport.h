// Spreadsheet price lists: a shop's .xlsx price list becomes a partial catalogue feed for the
// database's feed import, and its photo links become photographs in the photo store.
//
// Parse reads the workbook (xlsx), finds the sheet and its header row, maps columns to catalogue
// fields through the header synonyms (Russian, Kazakh, English), reads every product row into a
// feed item, refuses rows it cannot use with a reason, notes barcodes it repaired and collects the
// category paths and photo links. Apply writes the feed through a Catalogue and then downloads the
// links of the accepted rows with up to four workers (Fetcher) into the Gallery, recording in the
// Catalogue where each photograph came from or why it failed; Preview says what an import would
// do and changes nothing. NewReport makes the document the manager console shows.
//
// Safe from any thread: the header tables are built once and only read; nothing else outlives a
// call. Apply and FetchPhotos call Fetcher and Gallery from their worker threads concurrently,
// and Catalogue only from the calling thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/json.h"
#include "core/store/catalog_records.h"

namespace sheetimport {

// A row refused while parsing.
struct Rejection {
  int row = 0;         // spreadsheet row number (from 1)
  std::string reason;  // "нет наименования", "нет штрихкода", "штрихкод «%s» не проходит проверку",
                       // "тот же товар уже есть в строке %d"
  std::string name;    // the row's product name, when it has one (never for "нет наименования")

  bool operator==(const Rejection&) const = default;
};

// A barcode that was repaired by zero-padding while parsing.
struct Repair {
  int row = 0;
  std::string was;  // as the sheet gave it, trimmed
  std::string now;  // the 14-digit GTIN it became
  std::string name;

  bool operator==(const Repair&) const = default;
};

// A photo link found in an accepted row.
struct PhotoRef {
  std::string sku;  // the article code of the row's item
  std::string url;  // as the cell gives it, trimmed

  bool operator==(const PhotoRef&) const = default;
};

// What Parse made of a workbook.
struct SheetPlan {
  std::string sheet;   // the chosen sheet's name
  int header_row = 0;  // spreadsheet row number of its header row
  // Mode "partial", source the given name trimmed (or "Excel"), hold_without_price set, one item
  // per accepted row in sheet order.
  store::Feed feed;
  // Column letters -> the field the column feeds ("barcode", "price", ...) or "category %d".
  std::map<std::string, std::string> recognised;
  std::vector<std::string> ignored;     // trimmed header texts of columns that feed nothing
  std::vector<Repair> repaired;         // row order
  std::vector<Rejection> rejected;      // row order
  std::vector<PhotoRef> photos;         // row order, one per accepted row with a link
  std::vector<std::string> categories;  // distinct category paths ("A / B") of accepted rows, sorted
};

// Reads the workbook in data and plans its import. sheet, when not empty, limits the choice to
// the sheets of that name (trimmed, under case folding); source names the feed (trimmed, "Excel"
// when empty). Returns a plan with at least one item, or: the workbook reader's error unchanged,
// "sheetimport: на листе «%s» не найдена строка заголовков со столбцами «Штрихкод» и
// «Наименование»" (a sheet was asked for), "sheetimport: ни на одном листе (%s) не найдена строка
// заголовков — нужны столбцы «Штрихкод» и «Наименование»" (the sheet names joined with ", "),
// "sheetimport: лист «%s»: ни одной строки с товаром не найдено". The header row is looked for
// in the first eight rows of each sheet.
base::Result<SheetPlan> Parse(std::string_view data, std::string_view sheet, std::string_view source);

// The catalogue database as the import sees it. Called from the calling thread only.
class Catalogue {
 public:
  virtual ~Catalogue() = default;
  // Writes the feed in one transaction and records the import.
  virtual base::Result<store::Result> Apply(const store::Feed& feed) = 0;
  // Article code -> source address of the photograph fetched for it (articles whose last
  // recorded fetch stored a file).
  virtual base::Result<std::map<std::string, std::string>> FetchedPhotoSources() = 0;
  // What Apply would give, changing nothing.
  virtual base::Result<store::Result> Preview(const store::Feed& feed) = 0;
  // Replaces the article's photo record.
  virtual base::Status RecordPhoto(store::PhotoRecord record) = 0;
};

// Downloads a photo link. Called from several workers at once.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The picture's bytes; ends with the context's error when ctx ends first.
  virtual base::Result<std::string> Fetch(const base::Context& ctx, std::string_view link) = 0;
};

// Stores pictures as article photographs. Called from several workers at once.
class Gallery {
 public:
  virtual ~Gallery() = default;
  virtual base::Status Save(std::string_view sku, std::string_view bytes) = 0;
};

// A link that did not end as a stored photograph.
struct PhotoOutcome {
  std::string sku;
  std::string url;
  std::string reason;  // the download's or the store's message

  bool operator==(const PhotoOutcome&) const = default;
};

// What an import did (or, from Preview, would do).
struct SheetOutcome {
  store::Result result;
  int64_t fetched = 0;               // photographs stored; in Preview, links that would be fetched
  int64_t skipped = 0;               // links equal to the recorded source of the article's photograph
  std::vector<PhotoOutcome> failed;  // empty in Preview

  bool operator==(const SheetOutcome&) const = default;
};

// Catalogue::Apply with the plan's feed; the outcome holds its result and no photo counts. Its
// error is returned unchanged.
base::Result<SheetOutcome> ApplyCatalogue(Catalogue& catalogue, const SheetPlan& plan);

// Downloads the plan's photo links of the articles the result accepted, except those whose link
// equals the recorded source of the article's photograph (counted as skipped), with min(links, 4)
// workers, then records each stored photo ("photos/<sku>.jpg", in the order stored) and each
// failure (the link and the reason, in the order they happened). No gallery or fetcher (null), or
// no links: the outcome unchanged. When ctx ends, downloads in flight fail with its error and
// links not yet handed out are dropped, in no list. The errors of FetchedPhotoSources and of the
// first RecordPhoto that fails are returned as they come; what was stored stays. Returns when
// every download it started has ended.
base::Result<SheetOutcome> FetchPhotos(const base::Context& ctx, Catalogue& catalogue, Gallery* gallery,
                                       Fetcher* fetcher, const SheetPlan& plan, SheetOutcome outcome);

// ApplyCatalogue, then, when that succeeded, FetchPhotos.
base::Result<SheetOutcome> Apply(const base::Context& ctx, Catalogue& catalogue, Gallery* gallery, Fetcher* fetcher,
                                 const SheetPlan& plan);

// Catalogue::Preview with the plan's feed, and every photo link of the plan counted as skipped
// (equal to the recorded source) or as fetched (would be): nothing is downloaded or recorded. The
// catalogue's errors are returned unchanged.
base::Result<SheetOutcome> Preview(Catalogue& catalogue, const SheetPlan& plan);

struct ReportPhotos {
  int64_t linked = 0;  // photo links of the plan
  int64_t fetched = 0;
  int64_t skipped = 0;
  std::vector<PhotoOutcome> failed;

  bool operator==(const ReportPhotos&) const = default;
};

// The answer to a spreadsheet upload.
struct Report {
  bool dry = false;
  std::string sheet;
  int header_row = 0;
  int64_t created = 0;
  int64_t updated = 0;
  int64_t held = 0;
  int64_t sellable = 0;                    // created + updated - held
  std::vector<std::string> need_decision;  // the result's new groups, sorted
  std::map<std::string, std::string> recognised;
  std::vector<std::string> ignored;
  std::vector<Repair> repaired;
  std::vector<Rejection> rejected;
  std::vector<std::string> categories;
  ReportPhotos photos;
  std::vector<store::Rejection> refused;  // articles the database would not take

  // "лист «%s»: +%d ~%d, ждут решения %d, фото %d" (sheet, created, updated, held, photos fetched).
  std::string Summary() const;

  bool operator==(const Report&) const = default;
};

// The report of plan and outcome; dry for a Preview. Only copies and adds.
Report NewReport(const SheetPlan& plan, const SheetOutcome& outcome, bool dry);

// JSON forms. A report: dry, sheet, headerRow, created, updated, held, sellable, needDecision,
// recognised, ignored, repaired, rejected, categories, photos, refused, the lists and the map
// left out when empty, photos always there (linked, fetched, skipped, failed left out when
// empty). A rejection, a repair and a photo outcome leave out an empty name or reason.
base::json::value ReportJSON(const Report& report);

}  // namespace sheetimport
