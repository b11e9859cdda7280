/*
 * Names the type of a byte string by comparing its start with tables of signatures and, where a
 * fixed prefix is not enough, by small parsers for MP4, WebM and MP3. Sniff cuts the input to the
 * header and asks the tables and parsers in a fixed order, and the first hit wins. FirstMatch
 * walks a table of Row values, which Matches compares through MaskAt. Input that nothing
 * recognises is split into text and binary by a last scan.
 */
#include "core/mimesniff/mimesniff.h"

#include <array>
#include <cstdint>

namespace mimesniff {

namespace {

using Bytes = std::string_view;

// The cast matters where char is signed: 0xFF would become -1 and differ from the constants used
// here. There is no bounds check, so the caller must ensure i < b.size().
uint8_t At(Bytes b, size_t i) { return static_cast<uint8_t>(b[i]); }

bool IsWhitespaceByte(uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool IsTagTerminatingByte(uint8_t c) { return c == 0x20 || c == 0x3E; }
// Tab, line feed, form feed, carriage return and escape (0x1B) are left out, so plain text may
// hold them; zero and vertical tab count as binary.
bool IsBinaryDataByte(uint8_t c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// One row of the standard's tables. An empty mask means every byte is significant (0xFF);
// "letters" makes ASCII letters significant without regard to case (mask 0xDF) and everything
// else strictly; tag_terminated appends the tag-terminating byte (0xTT) to the pattern.
struct Row {
  // Must be zero in each bit that the mask clears, because Matches masks the input but not the
  // pattern.
  Bytes pattern;
  Bytes mask;
  std::string_view type;
  bool skip_whitespace = false;
  bool letters = false;
  bool tag_terminated = false;
};

uint8_t MaskAt(const Row& row, size_t p) {
  if (!row.mask.empty()) return At(row.mask, p);
  if (row.letters) {
    uint8_t c = At(row.pattern, p);
    // 0xDF clears bit 0x20, which turns 'h' (0x68) into 'H' (0x48). The pattern is compared as it
    // stands, so its letters must be upper case.
    return ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) ? 0xDF : 0xFF;
  }
  return 0xFF;
}

// The pattern matching algorithm, given the row's ignored set (whitespace bytes or none).
bool Matches(Bytes input, const Row& row) {
  size_t length = row.pattern.size() + (row.tag_terminated ? 1 : 0);
  // Counted before white space is skipped, so passing here does not prove that the pattern fits.
  // Two spaces and "<A" are 4 bytes where the row asks for 3, yet nothing is left for the
  // terminator; hence the later checks on s.
  if (input.size() < length) return false;
  size_t s = 0;
  if (row.skip_whitespace) {
    while (s < input.size() && IsWhitespaceByte(At(input, s))) ++s;
  }
  for (size_t p = 0; p < row.pattern.size(); ++p, ++s) {
    if (s >= input.size()) return false;
    if ((At(input, s) & MaskAt(row, p)) != At(row.pattern, p)) return false;
  }
  if (row.tag_terminated) return s < input.size() && IsTagTerminatingByte(At(input, s));
  return true;
}

template <size_t N>
std::string_view FirstMatch(Bytes input, const std::array<Row, N>& rows) {
  // Array order decides between rows. An empty result can stand for no match because each row has
  // a non-empty type.
  for (const Row& row : rows) {
    if (Matches(input, row)) return row.type;
  }
  return {};
}

using namespace std::string_view_literals;

// Since a terminator is required, "<B" does not match "<BODY>", and the order of the HTML rows
// does not affect the answer.
Row HTML(Bytes tag) { return Row{tag, {}, "text/html", true, true, true}; }

// Sniffed only with the sniff-scriptable flag, which is always set here.
const std::array<Row, 19> kScriptable = {
    HTML("<!DOCTYPE HTML"),
    HTML("<HTML"),
    HTML("<HEAD"),
    HTML("<SCRIPT"),
    HTML("<IFRAME"),
    HTML("<H1"),
    HTML("<DIV"),
    HTML("<FONT"),
    HTML("<TABLE"),
    HTML("<A"),
    HTML("<STYLE"),
    HTML("<TITLE"),
    HTML("<B"),
    HTML("<BODY"),
    HTML("<BR"),
    HTML("<P"),
    HTML("<!--"),
    Row{"<?xml", {}, "text/xml", true},
    Row{"%PDF-", {}, "application/pdf"},
};

// The sv suffix keeps the zero bytes, at which a plain literal turned into a view would end. A
// zero mask byte accepts any value but still needs a byte there. UTF-16 text has to be caught
// here, before its zero bytes make the final scan call it binary.
const std::array<Row, 4> kTextual = {
    Row{"%!PS-Adobe-", {}, "application/postscript"},
    Row{"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"},  // UTF-16BE BOM
    Row{"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"},  // UTF-16LE BOM
    Row{"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain"},  // UTF-8 BOM
};

const std::array<Row, 8> kImages = {
    Row{"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    Row{"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    Row{"BM", {}, "image/bmp"},
    Row{"GIF87a", {}, "image/gif"},
    Row{"GIF89a", {}, "image/gif"},
    Row{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    Row{"\x89PNG\r\n\x1A\n", {}, "image/png"},
    Row{"\xFF\xD8\xFF", {}, "image/jpeg"},
};

// The AIFF and AVI literals are split because a hex escape takes every hex digit that follows:
// \x00 directly before 'A' would swallow the letter. FORM and RIFF are shared containers, so bytes
// 8 to 11 decide the format.
const std::array<Row, 6> kAudioVideo = {
    Row{"FORM\x00\x00\x00\x00"
        "AIFF"sv,
        "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    Row{"ID3", {}, "audio/mpeg"},
    Row{"OggS\x00"sv, {}, "application/ogg"},
    Row{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    Row{"RIFF\x00\x00\x00\x00"
        "AVI "sv,
        "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    Row{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
};

const std::array<Row, 3> kArchives = {
    Row{"\x1F\x8B\x08", {}, "application/x-gzip"},
    Row{"PK\x03\x04", {}, "application/zip"},
    Row{"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
};

bool IsMP4(Bytes b) {
  size_t length = b.size();
  if (length < 12) return false;
  uint32_t box_size = (uint32_t{At(b, 0)} << 24) | (uint32_t{At(b, 1)} << 16) | (uint32_t{At(b, 2)} << 8) | At(b, 3);
  // The reads below rely on this: box_size is a multiple of four and within the input, so a brand
  // at read < box_size lies wholly inside.
  if (length < box_size || box_size % 4 != 0) return false;
  if (b.substr(4, 4) != "ftyp") return false;
  if (b.substr(8, 3) == "mp4") return true;
  // Compatible brands start at 16; bytes 12 to 15 are passed over. A box of 0x18 (24) bytes has
  // them at 16 and 20.
  for (size_t read = 16; read < box_size; read += 4) {
    if (b.substr(read, 3) == "mp4") return true;
  }
  return false;
}

struct VInt {
  uint64_t number = 0;
  size_t size = 0;
};

// An EBML variable-size integer at b[at]: its length from the leading zero bits of its first byte.
VInt ParseVInt(Bytes b, size_t at) {
  // Needs at < b.size(), or the subtraction wraps and the first read is out of range.
  size_t available = b.size() - at;
  uint8_t mask = 128;
  size_t size = 1;
  while (size < 8 && size < available) {
    if ((At(b, at) & mask) != 0) break;
    mask >>= 1;
    ++size;
  }
  // The length marker bit is removed from the value. 0x84 gives size 1 and number 4; 0x40 0x04
  // gives size 2 and also number 4.
  VInt v{static_cast<uint64_t>(At(b, at) & ~mask & 0xFF), size};
  for (size_t i = 1; i < size && at + i < b.size(); ++i) v.number = (v.number << 8) | At(b, at + i);
  return v;
}

// The DocType element's data at b[offset, offset + size): "webm", after zero bytes of padding.
bool IsPaddedWebM(Bytes b, size_t offset, uint64_t size) {
  // Comparing with what remains avoids adding offset to a number read from the input; offset
  // itself must not exceed b.size().
  if (size > b.size() - offset) return false;
  Bytes data = b.substr(offset, static_cast<size_t>(size));
  while (!data.empty() && data.front() == '\0') data.remove_prefix(1);
  return data == "webm";
}

bool IsWebM(Bytes b) {
  size_t length = b.size();
  if (length < 4 || b.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  // Looks for the element id 0x42 0x82 at offsets 4 to 37, then reads the size and the data behind
  // it.
  for (size_t iter = 4; iter < length && iter < 38; ++iter) {
    if (iter + 1 >= length || At(b, iter) != 0x42 || At(b, iter + 1) != 0x82) continue;
    iter += 2;
    if (iter >= length) return false;
    VInt size = ParseVInt(b, iter);
    iter += size.size;
    if (iter + 4 >= length) return false;
    if (IsPaddedWebM(b, iter, size.number)) return true;
  }
  return false;
}

// The standard's MP3 steps as meant: a header needs 0xFF and then three set bits (its text says
// "and"), and a frame must fit in what is left of the input (its text says "s - length").
bool IsMP3Header(Bytes b, size_t s) {
  if (b.size() < s + 4) return false;
  if (At(b, s) != 0xFF || (At(b, s + 1) & 0xE0) != 0xE0) return false;
  int layer = (At(b, s + 1) & 0x06) >> 1;
  if (layer == 0) return false;
  int bit_rate = (At(b, s + 2) & 0xF0) >> 4;
  // Refusing 15 here and 3 below also keeps the lookups in IsMP3WithoutID3 in range, as its tables
  // have 15 and 3 entries.
  if (bit_rate == 15) return false;
  int sample_rate = (At(b, s + 2) & 0x0C) >> 2;
  if (sample_rate == 3) return false;
  // Only the layer bits 01 pass, since 4 - 1 = 3; the byte 0xFB has them.
  return 4 - layer == 3;
}

// One header is weak evidence, so its frame length is computed and a second header must stand
// exactly that far on.
bool IsMP3WithoutID3(Bytes b) {
  static constexpr std::array<uint32_t, 15> kMP3Rates = {0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                                         112000, 128000, 160000, 192000, 224000, 256000, 320000};
  static constexpr std::array<uint32_t, 15> kMP25Rates = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                                          64000, 80000, 96000, 112000, 128000, 144000, 160000};
  static constexpr std::array<uint32_t, 3> kSampleRates = {44100, 48000, 32000};
  size_t s = 0;
  if (!IsMP3Header(b, s)) return false;
  int version = (At(b, s + 1) & 0x18) >> 3;
  int bitrate_index = (At(b, s + 2) & 0xF0) >> 4;
  uint64_t bitrate = (version & 0x01) != 0 ? kMP25Rates[bitrate_index] : kMP3Rates[bitrate_index];
  uint64_t freq = kSampleRates[(At(b, s + 2) & 0x0C) >> 2];
  int pad = (At(b, s + 2) & 0x02) >> 1;
  uint64_t skipped = bitrate * (version == 1 ? 72 : 144) / freq + (pad != 0 ? 1 : 0);
  // Bit rate index 0 gives a length of 0 or 1 and ends here; with 0 the second check would only
  // find the first header again.
  if (skipped < 4 || skipped > b.size() - s) return false;
  s += static_cast<size_t>(skipped);
  return IsMP3Header(b, s);
}

}  // namespace

std::string_view Sniff(std::string_view bytes) {
  Bytes header = bytes.substr(0, kResourceHeader);
  // The returned views refer to string literals, so they outlive the input bytes.
  if (std::string_view t = FirstMatch(header, kScriptable); !t.empty()) return t;
  if (std::string_view t = FirstMatch(header, kTextual); !t.empty()) return t;
  if (std::string_view t = FirstMatch(header, kImages); !t.empty()) return t;
  if (std::string_view t = FirstMatch(header, kAudioVideo); !t.empty()) return t;
  if (IsMP4(header)) return "video/mp4";
  if (IsWebM(header)) return "video/webm";
  if (IsMP3WithoutID3(header)) return "audio/mpeg";
  if (std::string_view t = FirstMatch(header, kArchives); !t.empty()) return t;
  // An empty header skips the loop and is text; a single binary byte anywhere is enough for the
  // other answer.
  for (char c : header) {
    if (IsBinaryDataByte(static_cast<uint8_t>(c))) return "application/octet-stream";
  }
  return "text/plain";
}

}  // namespace mimesniff
