#include "core/products/price_file.h"

#include <memory>
#include <optional>

#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/json.h"
#include "core/products/catalog.h"

namespace products {

namespace {

// The catalogue of the document at path, read with FileStream a piece at a time and built as
// each product arrives, so that neither the whole text, nor a JSON tree of it, nor the whole
// document is held; nullopt when the file cannot be read or the stream gave up.
std::optional<base::Result<std::shared_ptr<Catalog>>> StreamPath(const std::string& path, const Categories& categories,
                                                                 base::Clock clock) {
  Builder builder(categories, std::move(clock));
  FileStream stream([&](const Product& p) { builder.Add(p); });
  bool taken = true;
  auto read = base::file::ReadPieces(path, kPriceFileLimit, [&](std::string_view piece) {
    taken = stream.Write(piece);
    return taken;
  });
  if (!read || !taken || !stream.Finish()) return std::nullopt;
  File rest = stream.Take();
  builder.SetVersion(rest.version);
  for (EmbeddedBarcode& b : rest.embedded_barcodes) builder.AddTemplate(std::move(b));
  return builder.Finish();
}

}  // namespace

base::Result<Loaded> Load(const std::string& path, const Categories& categories, base::Clock clock) {
  if (auto built = StreamPath(path, categories, clock)) {
    if (!*built) return base::Fail(built->error());
    return Loaded{std::move(**built), false};
  }
  // The rare file the stream does not take (missing, unreadable or not a document it reads
  // the plain way) is read whole and decoded by the tree reader, whose verdict and messages
  // stand.
  auto bytes = base::file::ReadWhole(path, kPriceFileLimit);
  if (!bytes) {
    if (!base::Is(bytes.error(), base::file::ErrNotExist())) {
      return base::Fail(base::Errorf("products: reading %s: %w", path, bytes.error()));
    }
    products::File sample = Sample();
    if (auto st = SaveFile(path, sample); !st) return base::Fail(st.error());
    auto built = New(sample, categories, std::move(clock));
    if (!built) return base::Fail(built.error());
    return Loaded{std::move(*built), true};
  }
  auto value = base::ParseJSON(*bytes);
  if (!value) return base::Fail(base::Errorf("products: parsing %s: %w", path, value.error()));
  products::File document;
  if (auto st = base::ReadJSONValue(*value, {}, base::DecodeMode::kStrict, document); !st) {
    return base::Fail(base::Errorf("products: parsing %s: %w", path, st.error()));
  }
  auto built = New(document, categories, std::move(clock));
  if (!built) return base::Fail(built.error());
  return Loaded{std::move(*built), false};
}

base::Status SaveFile(const std::string& path, const File& document) {
  std::string dir = base::file::DirOf(path);
  if (auto st = base::file::MakeDirs(dir, 0755); !st) {
    return base::Fail(base::Errorf("products: creating %s: %w", dir, st.error()));
  }
  base::EncodeOptions options;
  options.indent = "  ";
  std::string text = base::MustEncodeJSON(FileJSON(document), options);
  text.push_back('\n');
  // Replaced whole, so that a reader, or the disk after a power cut, holds either the old
  // document or the new one, never a part.
  if (auto st = base::file::WriteAtomic(path, text, 0644); !st) {
    return base::Fail(base::Errorf("products: saving %s: %w", path, st.error()));
  }
  return base::Ok();
}

}  // namespace products
