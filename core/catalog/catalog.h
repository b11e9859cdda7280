// Barcodes of the checkout model: GTINs, marking codes and in-store labels. Includes the
// module's three headers; each is also usable on its own.
// Safe from any thread: pure functions and values.
#pragma once

#include "core/catalog/embedded.h"
#include "core/catalog/gtin.h"
#include "core/catalog/marking.h"
