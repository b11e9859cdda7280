// The lane's screen files as the lane server serves them: the lane's own pages (the hand-written
// attendant.html and the customer pages that vue-assets/ builds into, both built into the
// executable) laid over the shared screen files of ui::Shared(). Safe from any thread: the trees never change.
#pragma once

#include <memory>

#include "core/ui/fs.h"

namespace laneui {

// The lane's pages alone.
std::shared_ptr<const ui::FS> Pages();

// The lane's tree: Pages() over ui::Shared().
std::shared_ptr<const ui::FS> FS();

}  // namespace laneui
