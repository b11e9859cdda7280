#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/products/price_file.h"
#include "core/products/product_json.h"

namespace products {

namespace {

namespace json = boost::json;

// A product's key and where its value goes (from the product's form); exactly one target is set.
struct ProductField {
  std::string_view key;
  std::string Product::*text = nullptr;
  int64_t Product::*number = nullptr;
  bool Product::*flag = nullptr;
  std::vector<std::string> Product::*list = nullptr;
  bool names = false;

  constexpr ProductField() = default;
  constexpr ProductField(std::string_view k, std::string Product::*t) : key(k), text(t) {}
  constexpr ProductField(std::string_view k, int64_t Product::*n) : key(k), number(n) {}
  constexpr ProductField(std::string_view k, bool Product::*f) : key(k), flag(f) {}
  constexpr ProductField(std::string_view k, std::vector<std::string> Product::*l) : key(k), list(l) {}
  constexpr ProductField(std::string_view k, std::map<std::string, std::string> Product::*) : key(k), names(true) {}
};

constexpr auto kProductFields = [] {
  std::array<ProductField, kProductJSON.Size()> out{};
  size_t i = 0;
  kProductJSON.EachField([&](const auto& field) { out[i++] = ProductField(field.Name(), field.member); });
  return out;
}();
static_assert(kProductFields.size() <= 32, "a product's keys are marked in 32 bits");

// The document's keys.
constexpr std::string_view kVersionKey = kFileJSON.KeyOf(&File::version);
constexpr std::string_view kTemplatesKey = kFileJSON.KeyOf(&File::embedded_barcodes);
constexpr std::string_view kProductsKey = kFileJSON.KeyOf(&File::products);
static_assert(!kVersionKey.empty() && !kTemplatesKey.empty() && !kProductsKey.empty());

// A template's keys, all texts.
constexpr auto kTemplateFields = [] {
  std::array<std::pair<std::string_view, std::string EmbeddedBarcode::*>, kEmbeddedBarcodeJSON.Size()> out{};
  size_t i = 0;
  kEmbeddedBarcodeJSON.EachField([&](const auto& field) { out[i++] = {field.Name(), field.member}; });
  return out;
}();

// Where the parser stands: the document itself, or inside one of the document's containers.
enum class Scope : uint8_t { kRoot, kFile, kTemplates, kTemplate, kProducts, kProduct, kNames, kStrings };

// What the next value must be.
enum class Want : uint8_t { kNothing, kFile, kInteger, kBool, kText, kStrings, kNames, kTemplates, kProducts };

constexpr size_t kMaxDepth = 8;  // the deepest the document goes is 4

class Handler {
 public:
  static constexpr size_t max_object_size = static_cast<size_t>(-1);
  static constexpr size_t max_array_size = static_cast<size_t>(-1);
  static constexpr size_t max_key_size = static_cast<size_t>(-1);
  static constexpr size_t max_string_size = static_cast<size_t>(-1);

  File& Document() { return file_; }
  // Hands each product to each as soon as it is read, instead of keeping it.
  void Each(std::function<void(const Product&)> each) { each_ = std::move(each); }

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_object_begin(json::error_code& ec) {
    switch (Top()) {
      case Scope::kTemplates:
        template_ = &file_.embedded_barcodes.emplace_back();
        return Push(Scope::kTemplate, ec);
      case Scope::kProducts:
        product_ = NewProduct();
        return Push(Scope::kProduct, ec);
      case Scope::kStrings:
        return GiveUp(ec);
      default:
        break;
    }
    // Anywhere else an object is the document itself or a product's names.
    switch (Next()) {
      case Want::kFile:
        return Push(Scope::kFile, ec);
      case Want::kNames:
        return Push(Scope::kNames, ec);
      default:
        return GiveUp(ec);
    }
  }
  bool on_object_end(size_t, json::error_code&) { return Pop(); }

  bool on_array_begin(json::error_code& ec) {
    if (Top() == Scope::kTemplates || Top() == Scope::kProducts || Top() == Scope::kStrings) return GiveUp(ec);
    switch (want_) {
      case Want::kTemplates:
        return Push(Scope::kTemplates, ec);
      case Want::kProducts:
        return Push(Scope::kProducts, ec);
      case Want::kStrings:
        return Push(Scope::kStrings, ec);
      default:
        return GiveUp(ec);
    }
  }
  bool on_array_end(size_t, json::error_code&) { return Pop(); }

  bool on_key_part(json::string_view s, size_t n, json::error_code&) {
    if (n == s.size()) key_.clear();
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, size_t n, json::error_code& ec) {
    std::string_view key(s.data(), s.size());
    if (n != s.size()) {
      key_.append(s.data(), s.size());
      key = key_;
    }
    return Key(key, ec);
  }

  bool on_string_part(json::string_view s, size_t n, json::error_code& ec) {
    if (n == s.size() && !BeginText(ec)) return false;
    text_->append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, size_t n, json::error_code& ec) {
    if (n == s.size() && !BeginText(ec)) return false;
    text_->append(s.data(), s.size());
    return true;
  }

  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(int64_t v, json::string_view, json::error_code& ec) {
    if (Next() != Want::kInteger) return GiveUp(ec);
    *number_ = v;
    return true;
  }
  // Beyond int64 or a fraction: a type error or an out-of-range number for the tree reader.
  bool on_uint64(uint64_t, json::string_view, json::error_code& ec) { return GiveUp(ec); }
  bool on_double(double, json::string_view, json::error_code& ec) { return GiveUp(ec); }

  bool on_bool(bool v, json::error_code& ec) {
    if (Next() != Want::kBool) return GiveUp(ec);
    *flag_ = v;
    return true;
  }

  // Null leaves a scalar as it was and a list or the names empty, as they already are; in a
  // list it is the element's zero value.
  bool on_null(json::error_code& ec) {
    switch (Top()) {
      case Scope::kTemplates:
        file_.embedded_barcodes.emplace_back();
        return true;
      case Scope::kProducts:
        NewProduct();
        if (each_) each_(scratch_);
        return true;
      case Scope::kStrings:
        list_->emplace_back();
        return true;
      default:
        break;
    }
    Want want = Next();
    if (want == Want::kNothing) return GiveUp(ec);
    if (want == Want::kFile) started_ = true;  // a null document: nothing in it
    return true;
  }

  bool on_comment_part(json::string_view, json::error_code& ec) { return GiveUp(ec); }
  bool on_comment(json::string_view, json::error_code& ec) { return GiveUp(ec); }

 private:
  Scope Top() const { return depth_ == 0 ? Scope::kRoot : scopes_[depth_ - 1]; }

  // The kind of the next value: an element of the list it is in, else what its key asked for.
  Want Next() const {
    switch (Top()) {
      case Scope::kRoot:
        return depth_ == 0 && !started_ ? Want::kFile : Want::kNothing;
      case Scope::kTemplates:
        return Want::kTemplates;
      case Scope::kProducts:
        return Want::kProducts;
      case Scope::kStrings:
        return Want::kText;
      default:
        return want_;
    }
  }

  bool Push(Scope scope, json::error_code& ec) {
    if (depth_ == kMaxDepth) return GiveUp(ec);
    started_ = true;
    scopes_[depth_] = scope;
    seen_[depth_] = 0;
    ++depth_;
    want_ = Want::kNothing;
    return true;
  }
  bool Pop() {
    --depth_;
    if (scopes_[depth_] == Scope::kProduct && each_) each_(scratch_);
    want_ = Want::kNothing;
    return true;
  }

  static bool GiveUp(json::error_code& ec) {
    ec = json::error::syntax;
    return false;
  }

  // Marks field i of the current object as read; a key given twice gives up, since the tree
  // reader keeps only one of them.
  bool Seen(unsigned i, json::error_code& ec) {
    uint32_t bit = uint32_t{1} << i;
    if (seen_[depth_ - 1] & bit) return GiveUp(ec);
    seen_[depth_ - 1] |= bit;
    return true;
  }

  bool Key(std::string_view key, json::error_code& ec) {
    want_ = Want::kNothing;
    switch (Top()) {
      case Scope::kFile:
        if (key == kVersionKey) {
          number_ = &file_.version;
          want_ = Want::kInteger;
          return Seen(0, ec);
        }
        if (key == kTemplatesKey) {
          want_ = Want::kTemplates;
          return Seen(1, ec);
        }
        if (key == kProductsKey) {
          want_ = Want::kProducts;
          return Seen(2, ec);
        }
        return GiveUp(ec);
      case Scope::kTemplate:
        want_ = Want::kText;
        for (unsigned i = 0; i < kTemplateFields.size(); ++i) {
          if (key != kTemplateFields[i].first) continue;
          text_target_ = &(template_->*kTemplateFields[i].second);
          return Seen(i, ec);
        }
        return GiveUp(ec);
      case Scope::kProduct:
        return ProductKey(key, ec);
      case Scope::kNames: {
        auto [it, inserted] = product_->names.try_emplace(std::string(key));
        if (!inserted) return GiveUp(ec);
        text_target_ = &it->second;
        want_ = Want::kText;
        return true;
      }
      default:
        return GiveUp(ec);
    }
  }

  bool ProductKey(std::string_view key, json::error_code& ec) {
    for (unsigned i = 0; i < kProductFields.size(); ++i) {
      const ProductField& f = kProductFields[i];
      if (f.key != key) continue;
      if (f.text) {
        text_target_ = &(product_->*f.text);
        want_ = Want::kText;
      } else if (f.number) {
        number_ = &(product_->*f.number);
        want_ = Want::kInteger;
      } else if (f.flag) {
        flag_ = &(product_->*f.flag);
        want_ = Want::kBool;
      } else if (f.list) {
        list_ = &(product_->*f.list);
        want_ = Want::kStrings;
      } else {
        want_ = Want::kNames;
      }
      return Seen(i, ec);
    }
    return GiveUp(ec);
  }

  // The product that starts now: the next one of the document, or, handed on one at a time,
  // the one record emptied for reuse (its strings keep their buffers).
  Product* NewProduct() {
    if (!each_) return &file_.products.emplace_back();
    for (const ProductField& f : kProductFields) {
      if (f.text) (scratch_.*f.text).clear();
      if (f.number) scratch_.*f.number = 0;
      if (f.flag) scratch_.*f.flag = false;
      if (f.list) (scratch_.*f.list).clear();
    }
    scratch_.names.clear();
    return &scratch_;
  }

  // The string that starts now: where it goes.
  bool BeginText(json::error_code& ec) {
    if (Next() != Want::kText) return GiveUp(ec);
    text_ = Top() == Scope::kStrings ? &list_->emplace_back() : text_target_;
    return true;
  }

  File file_;
  std::function<void(const Product&)> each_;
  Product scratch_;
  std::array<Scope, kMaxDepth> scopes_{};
  std::array<uint32_t, kMaxDepth> seen_{};
  size_t depth_ = 0;
  bool started_ = false;
  Want want_ = Want::kNothing;
  EmbeddedBarcode* template_ = nullptr;
  Product* product_ = nullptr;
  std::string* text_target_ = nullptr;  // the field or name whose value comes next
  std::string* text_ = nullptr;         // the string being read
  int64_t* number_ = nullptr;
  bool* flag_ = nullptr;
  std::vector<std::string>* list_ = nullptr;
  std::string key_;  // a key split across writes
};

json::parse_options Options() {
  json::parse_options opts;
  opts.max_depth = 64;
  return opts;
}

}  // namespace

struct FileStream::Parser {
  json::basic_parser<Handler> parser{Options()};
  bool failed = false;
};

FileStream::FileStream() : parser_(std::make_unique<Parser>()) {}
FileStream::FileStream(std::function<void(const Product&)> each) : FileStream() {
  parser_->parser.handler().Each(std::move(each));
}
FileStream::~FileStream() = default;

bool FileStream::Write(std::string_view chunk) {
  if (parser_->failed) return false;
  if (chunk.empty()) return true;
  json::error_code ec;
  size_t used = parser_->parser.write_some(true, chunk.data(), chunk.size(), ec);
  // Bytes after the document are refused too.
  if (ec || used != chunk.size()) parser_->failed = true;
  return !parser_->failed;
}

bool FileStream::Finish() {
  if (parser_->failed) return false;
  json::error_code ec;
  parser_->parser.write_some(false, nullptr, 0, ec);
  if (ec || !parser_->parser.done()) parser_->failed = true;
  return !parser_->failed;
}

File FileStream::Take() { return std::move(parser_->parser.handler().Document()); }

std::optional<File> StreamFile(std::string_view text) {
  FileStream stream;
  if (!stream.Write(text) || !stream.Finish()) return std::nullopt;
  return stream.Take();
}

}  // namespace products
