// The price file read as its bytes arrive, without a JSON tree: FileStream fills a File record by
// record. It takes only what the strict tree reader of File takes the same way, and gives up on
// anything else (a JSON or type error, an unknown or repeated key, a fraction or an integer
// beyond int64, invalid UTF-8, trailing bytes), leaving the verdict on such a text to the tree
// reader. One stream per document; not safe to share between threads.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/products/product.h"

namespace products {

class FileStream {
 public:
  FileStream();
  // Hands each product to each as soon as it is read instead of keeping it (Take then gives
  // the version and templates alone). A product handed on belongs to a document the stream
  // may still give up on; the reference lasts until each returns.
  explicit FileStream(std::function<void(const Product&)> each);
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // Reads the next bytes of the document; false once the stream has given up.
  bool Write(std::string_view chunk);
  // Ends the text; true when it held one whole document the stream took.
  bool Finish();
  // The document read; call once, after Finish returned true.
  File Take();

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// FileStream over one whole text: the document, or nullopt when the stream gave up.
std::optional<File> StreamFile(std::string_view text);

}  // namespace products
