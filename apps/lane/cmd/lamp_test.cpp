// The status lamp of the lane on a pseudo-terminal.
#include "apps/lane/cmd/lamp.h"

#include <gtest/gtest.h>

namespace cmd {
namespace {}  // namespace
}  // namespace cmd
