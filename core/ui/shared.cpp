#include <span>

#include "core/ui/embedded.h"
#include "core/ui/fs.h"

namespace ui {

// Generated from files/ by lane_embed_tree.
std::span<const EmbeddedFile> SharedFiles();

std::shared_ptr<const FS> Shared() {
  static const std::shared_ptr<const FS> tree = EmbeddedFS(SharedFiles());
  return tree;
}

}  // namespace ui
