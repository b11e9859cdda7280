#include "core/base/format.h"
#include "core/base/json.h"
#include "core/products/atomic_file.h"
#include "core/products/catalog.h"

namespace products {

base::Result<Loaded> Load(const std::string& path, const Categories& categories) {
  auto bytes = file::ReadWhole(path);
  if (!bytes) {
    if (!base::Is(bytes.error(), file::ErrNotExist())) {
      return base::Fail(base::Errorf("products: reading %s: %w", path, bytes.error()));
    }
    products::File sample = Sample();
    if (auto st = SaveFile(path, sample); !st) return base::Fail(st.error());
    auto built = New(std::move(sample), categories);
    if (!built) return base::Fail(built.error());
    return Loaded{std::move(*built), true};
  }
  auto value = base::ParseJSON(*bytes);
  if (!value) return base::Fail(base::Errorf("products: parsing %s: %w", path, value.error()));
  products::File document;
  if (auto st = base::ReadJSONValue(*value, {}, base::DecodeMode::kStrict, document); !st) {
    return base::Fail(base::Errorf("products: parsing %s: %w", path, st.error()));
  }
  auto built = New(std::move(document), categories);
  if (!built) return base::Fail(built.error());
  return Loaded{std::move(*built), false};
}

base::Status SaveFile(const std::string& path, const File& document) {
  std::string dir = file::DirOf(path);
  if (auto st = file::MakeDirs(dir, 0755); !st) {
    return base::Fail(base::Errorf("products: creating %s: %w", dir, st.error()));
  }
  base::EncodeOptions options;
  options.indent = "  ";
  std::string text = base::EncodeJSON(FileJSON(document), options);
  text.push_back('\n');
  // Written beside the target and renamed over it, so that a reader, or the disk after a power
  // cut, holds either the old document or the new one, never a part.
  std::string temporary = path + ".tmp";
  if (auto st = file::WriteSynced(temporary, text, 0644); !st) {
    return base::Fail(base::Errorf("products: writing %s: %w", temporary, st.error()));
  }
  if (auto st = file::ReplaceSynced(temporary, path); !st) {
    return base::Fail(base::Errorf("products: replacing %s: %w", path, st.error()));
  }
  return base::Ok();
}

}  // namespace products
