#include "core/hub/outbox.h"

namespace hub {

Outbox::~Outbox() = default;

}  // namespace hub
