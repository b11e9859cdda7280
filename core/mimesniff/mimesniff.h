// The content type of bytes whose declared type is not trusted, by the WHATWG MIME Sniffing
// Standard: its rules for identifying a resource with an unknown MIME type, with the
// sniff-scriptable flag set (so an HTML page is told as such), over the resource header, the
// first 1445 bytes. Used on downloaded pictures, whose own Content-Type is never believed.
// Safe from any thread: pure functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace mimesniff {

// The bytes the rules look at; whatever follows never changes the answer.
inline constexpr size_t kResourceHeader = 1445;

// The computed type's essence: "text/html", "text/xml", "application/pdf",
// "application/postscript", "image/x-icon", "image/bmp", "image/gif", "image/webp", "image/png",
// "image/jpeg", "audio/aiff", "audio/mpeg", "application/ogg", "audio/midi", "video/avi",
// "audio/wave", "video/mp4", "video/webm", "application/x-gzip", "application/zip",
// "application/x-rar-compressed", "text/plain" (no binary data bytes, an empty input too) or
// "application/octet-stream".
std::string_view Sniff(std::string_view bytes);

}  // namespace mimesniff
