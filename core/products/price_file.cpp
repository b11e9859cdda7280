#include "core/base/file.h"
#include "core/base/format.h"
#include "core/base/json.h"
#include "core/products/catalog.h"

namespace products {

base::Result<Loaded> Load(const std::string& path, const Categories& categories, base::Clock clock) {
  auto bytes = base::file::ReadWhole(path);
  if (!bytes) {
    if (!base::Is(bytes.error(), base::file::ErrNotExist())) {
      return base::Fail(base::Errorf("products: reading %s: %w", path, bytes.error()));
    }
    products::File sample = Sample();
    if (auto st = SaveFile(path, sample); !st) return base::Fail(st.error());
    auto built = New(std::move(sample), categories, std::move(clock));
    if (!built) return base::Fail(built.error());
    return Loaded{std::move(*built), true};
  }
  auto value = base::ParseJSON(*bytes);
  if (!value) return base::Fail(base::Errorf("products: parsing %s: %w", path, value.error()));
  products::File document;
  if (auto st = base::ReadJSONValue(*value, {}, base::DecodeMode::kStrict, document); !st) {
    return base::Fail(base::Errorf("products: parsing %s: %w", path, st.error()));
  }
  auto built = New(std::move(document), categories, std::move(clock));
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
