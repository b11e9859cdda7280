// The scanner symbologies the lane is told about with each scanned code. A symbology is the
// scanner's own name for the kind of code it read ("ean13", "datamatrix", ...); the lane
// distinguishes only the ones whose codes carry GS1 element strings from ordinary barcodes.
// Safe from any thread: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

namespace device {

// The scanner's name of a code's kind, as sent with the code.
using Symbology = std::string;

inline constexpr char kEAN13[] = "ean13";  // what a scan without a symbology counts as
inline constexpr char kDataMatrix[] = "datamatrix";
inline constexpr char kGS1_128[] = "gs1-128";

// True for "datamatrix" and "gs1-128" exactly, the symbologies whose codes carry GS1 element
// strings (marking codes); false for every other name, ordinary barcodes such as "ean13".
bool IsGS1(std::string_view symbology);

}  // namespace device
