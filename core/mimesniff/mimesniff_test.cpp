/*
 * Checks Sniff from outside with short hand-made inputs. One test runs a table of named samples,
 * both real signatures and near misses that must fall through to text or binary. The other places
 * bytes on either side of the header limit to show where the sniffer stops looking.
 */
#include "core/mimesniff/mimesniff.h"

#include <gtest/gtest.h>

#include <string>

namespace mimesniff {
namespace {

using namespace std::string_literals;

// Builds strings that may contain zero bytes, which a plain literal converted to std::string would
// cut short. Values above 127 are passed as ints and narrowed here, so the callers need no casts.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// A near miss ends in one of two answers, depending on its other bytes. FF D8 alone has no binary
// data byte and is text/plain, while the RIFF sample with "WEBPXX" holds 01 and zeros in its size
// field and is application/octet-stream.
TEST(Sniff, TheStandardsTables) {
  const std::string jpeg = Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}) + "JFIF";
  const std::string png = Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D});
  // The four size bytes are arbitrary, because the WebP row masks them out.
  const std::string webp = "RIFF"s + Bytes({0x24, 0x10, 0, 0}) + "WEBPVP8 ";
  // The name is there for failure messages; bytes is a std::string so that embedded zeros and the
  // exact length reach Sniff.
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view type;
  } cases[] = {
      {"JPEG", jpeg, "image/jpeg"},
      {"PNG", png, "image/png"},
      {"WebP", webp, "image/webp"},
      {"WebP without the VP chunk is only RIFF", "RIFF"s + Bytes({1, 0, 0, 0}) + "WEBPXX", "application/octet-stream"},
      {"GIF87a", "GIF87a" + Bytes({1, 0}), "image/gif"},
      {"GIF89a", "GIF89a" + Bytes({1, 0}), "image/gif"},
      {"BMP", "BM" + Bytes({0x36, 0, 0, 0}), "image/bmp"},
      {"icon", Bytes({0, 0, 1, 0, 1, 0}), "image/x-icon"},
      {"cursor", Bytes({0, 0, 2, 0, 1, 0}), "image/x-icon"},
      {"JPEG marker cut short", Bytes({0xFF, 0xD8}), "text/plain"},
      // HTML: leading white space skipped, tags in any case, a tag-terminating byte required.
      {"HTML page", "<!DOCTYPE html>\n<html><body>Not found</body></html>", "text/html"},
      {"HTML after white space", " \t\r\n\x0C<HtMl>", "text/html"},
      {"HTML comment", "<!-- x -->", "text/html"},
      {"every HTML tag", "<p>", "text/html"},
      {"a tag must end", "<pre>", "text/plain"},
      {"a tag cut at the end", "<html", "text/plain"},
      {"a vertical tab is no white space", "\x0B<html>", "application/octet-stream"},
      {"XML", "  <?xml version=\"1.0\"?>", "text/xml"},
      {"XML is case-sensitive", "<?XML version=\"1.0\"?>", "text/plain"},
      {"PDF", "%PDF-1.7", "application/pdf"},
      {"PDF after white space is not one", " %PDF-1.7", "text/plain"},
      {"PostScript", "%!PS-Adobe-3.0", "application/postscript"},
      {"UTF-16BE BOM", Bytes({0xFE, 0xFF, 0, 'a'}), "text/plain"},
      {"UTF-16LE BOM", Bytes({0xFF, 0xFE, 'a', 0}), "text/plain"},
      {"UTF-8 BOM", Bytes({0xEF, 0xBB, 0xBF}) + "x", "text/plain"},
      {"UTF-8 BOM alone is too short for its row", Bytes({0xEF, 0xBB, 0xBF}), "text/plain"},
      {"AIFF", "FORM" + Bytes({0, 0, 0, 4}) + "AIFF", "audio/aiff"},
      {"MP3 with ID3", "ID3" + Bytes({4, 0, 0}), "audio/mpeg"},
      {"Ogg", "OggS" + Bytes({0, 2}), "application/ogg"},
      {"MIDI", "MThd" + Bytes({0, 0, 0, 6, 0, 1}), "audio/midi"},
      {"AVI", "RIFF" + Bytes({0, 0, 0, 0}) + "AVI LIST", "video/avi"},
      {"WAVE", "RIFF" + Bytes({0, 0, 0, 0}) + "WAVEfmt ", "audio/wave"},
      {"MP4 major brand", Bytes({0, 0, 0, 0x18}) + "ftypmp42" + Bytes({0, 0, 0, 0}) + "isomiso2", "video/mp4"},
      {"MP4 compatible brand", Bytes({0, 0, 0, 0x18}) + "ftypisom" + Bytes({0, 0, 2, 0}) + "iso2mp41", "video/mp4"},
      {"MP4 box longer than the input", Bytes({0, 0, 0, 0x40}) + "ftypmp42", "application/octet-stream"},
      {"WebM",
       Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42, 0x82, 0x84}) + "webm" +
           Bytes({0x42, 0x87, 0x81, 0x02}),
       "video/webm"},
      {"Matroska is not WebM",
       Bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x82, 0x88}) + "matroska" + Bytes({0x42, 0x87, 0x81, 0x02}),
       "application/octet-stream"},
      // By the standard's tables this header's frame is 80000 * 144 / 44100 = 261 bytes long.
      {"MP3 without ID3: two frame headers a frame apart",
       Bytes({0xFF, 0xFB, 0x90, 0x00}) + std::string(257, '\x00') + Bytes({0xFF, 0xFB, 0x90, 0x00, 0}), "audio/mpeg"},
      {"one MP3 frame header alone", Bytes({0xFF, 0xFB, 0x90, 0x00}) + std::string(20, '\x00'),
       "application/octet-stream"},
      {"gzip", Bytes({0x1F, 0x8B, 0x08, 0}), "application/x-gzip"},
      {"zip (an .xlsx too)", "PK" + Bytes({3, 4, 20, 0}), "application/zip"},
      {"RAR", "Rar!" + Bytes({0x1A, 7, 0, 0}), "application/x-rar-compressed"},
      {"plain text", "just some words, no markup\n", "text/plain"},
      {"text with an escape byte", "colour \x1B[31mred", "text/plain"},
      {"binary", Bytes({'a', 'b', 0x01, 'c'}), "application/octet-stream"},
      {"empty", "", "text/plain"},
  };
  // In the MP3 sample, 4 header bytes and 257 zeros put the second header at offset 261, the
  // computed frame length. The lone header is followed by only 20 bytes, so its frame does not fit
  // and the zeros make it binary.
  for (const Case& c : cases) {
    // Adds the sample's name to a failure, since all samples share one assertion line.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Sniff(c.bytes), c.type);
  }
}

// Only the resource header counts: a binary byte past it leaves text text, and an image header
// followed by anything stays the image.
TEST(Sniff, OnlyTheResourceHeaderCounts) {
  // Exactly as long as the header, so one more character lands at index 1445, the first that is
  // not looked at.
  std::string text(kResourceHeader, 'a');
  EXPECT_EQ(Sniff(text + '\x01'), "text/plain");
  // Dropping one 'a' moves the binary byte to index 1444, the last one that counts.
  EXPECT_EQ(Sniff(text.substr(1) + '\x01'), "application/octet-stream");
  // 1439 spaces and the 6 characters of "<html>" fill the 1445 bytes exactly, so the closing '>'
  // is still seen.
  std::string html(kResourceHeader - 6, ' ');
  EXPECT_EQ(Sniff(html + "<html>"), "text/html");
  // One more space pushes '>' out of the header. The tag then has no terminating byte, and the
  // remaining spaces and letters are plain text.
  EXPECT_EQ(Sniff(html + " <html>"), "text/plain");
}

}  // namespace
}  // namespace mimesniff
