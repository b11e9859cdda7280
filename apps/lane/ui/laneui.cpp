/*
 * Builds each tree once, on first use, and then returns the same shared pointer; static
 * initialisation keeps simultaneous first calls from building twice.
 */
#include "apps/lane/ui/laneui.h"

#include <span>

#include "core/ui/embedded.h"

namespace laneui {

// Generated from files/ by lane_embed_tree.
std::span<const ui::EmbeddedFile> PageFiles();

std::shared_ptr<const ui::FS> Pages() {
  static const std::shared_ptr<const ui::FS> tree = ui::EmbeddedFS(PageFiles());
  return tree;
}

std::shared_ptr<const ui::FS> FS() {
  static const std::shared_ptr<const ui::FS> tree = ui::Over(Pages(), ui::Shared());
  return tree;
}

}  // namespace laneui
