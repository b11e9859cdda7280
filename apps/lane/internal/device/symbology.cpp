/*
 * Compares the name byte for byte, without trimming or case folding.
 */
#include "apps/lane/internal/device/symbology.h"

namespace device {

bool IsGS1(std::string_view symbology) { return symbology == kDataMatrix || symbology == kGS1_128; }

}  // namespace device
