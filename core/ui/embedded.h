// The records of a folder built into the executable by lane_embed_tree (cmake/Embed.cmake),
// and the tree over them. The generated function of a folder gives its records in name order;
// their bytes are part of the program and live for the whole run.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "core/ui/fs.h"

namespace ui {

struct EmbeddedFile {
  const char* name;  // relative to the embedded folder, slash-separated
  const char* data;
  std::size_t size;
};

// The tree of an embedded folder (TableFS over its records).
std::shared_ptr<const FS> EmbeddedFS(std::span<const EmbeddedFile> files);

}  // namespace ui
