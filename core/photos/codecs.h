// The three decoders behind DecodeFitted and the errors they share. Internal to photos.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/base/error.h"
#include "core/photos/picture.h"

namespace photos {

// Each decoder checks the header's size with WithinLimits before it allocates for the pixels,
// feeds its rows to a Fitter and returns the fitted picture. Its own failures are the codec's
// reason (wrapped by DecodeFitted as "not a JPEG, PNG or WebP image"); a size refusal is
// TooLarge and a failed allocation NoMemory, both returned as they are.
base::Result<Picture> DecodeJPEG(std::string_view bytes, const Limits& limits);
base::Result<Picture> DecodePNG(std::string_view bytes, const Limits& limits);
base::Result<Picture> DecodeWebP(std::string_view bytes, const Limits& limits);

// Fits a whole decoded picture: rows of width pixels, RGBA when alpha, else RGB, no padding.
base::Result<Picture> FitWhole(const uint8_t* pixels, int width, int height, bool alpha);

bool WithinLimits(int64_t width, int64_t height, const Limits& limits);
// "photos: the image is too large to process (%dx%d)"
base::Error TooLarge(int64_t width, int64_t height);
// "photos: not enough memory for the image (%dx%d)"
base::Error NoMemory(int64_t width, int64_t height);
// Marks an error as a size or memory refusal, which DecodeFitted passes on unwrapped.
bool IsRefusal(const base::Error& err);

}  // namespace photos
