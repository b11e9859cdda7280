/*
 * Builds encoded pictures in memory and returns them as byte strings. The usual path paints a
 * Pixels buffer, rearranges its RGBA bytes into the samples a codec expects and hands them over;
 * DecodeJPEG runs the other way. The crafted files bypass the picture codecs: their headers are
 * written with the Append helpers, or patched into a finished JPEG, so they can claim sizes that
 * no pixel buffer backs. Detected failures end in Die, and no mutable state outlives a call.
 */
#include "core/photos/phototest/phototest.h"

#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

// clang-format off
#include <stdio.h>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

namespace phototest {

namespace {

// Must not return: libpng and libjpeg both require their error callbacks to leave for good, and
// the two callbacks below rely on this.
[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "phototest: %s\n", what);
  std::abort();
}

// Most significant byte first, as PNG stores its integers: 40 becomes 00 00 00 28 in hex.
void AppendBig32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Least significant byte first, for RIFF and BMP fields: 58 becomes 3a 00 00 00 in hex.
void AppendLittle32(std::string& out, uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

// Writes length, type, data and CRC, so a chunk takes 12 bytes more than its data. The length
// counts the data alone, while the CRC covers type and data, hence the joined body. type must have
// at least four characters; data may be empty, as for IEND.
void AppendChunk(std::string& out, const char* type, std::string_view data) {
  AppendBig32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + std::string(data);
  out += body;
  AppendBig32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// libpng ----------------------------------------------------------------------------------------

void PNGError(png_structp, png_const_charp message) { Die(message); }
void PNGWarning(png_structp, png_const_charp) {}
void PNGWrite(png_structp png, png_bytep data, size_t size) {
  // The io pointer is the output string that PNG() registered with png_set_write_fn.
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), size);
}
// Has nothing to do for a string, but must be supplied: given null, libpng may fall back to its
// own flush, which treats the io pointer as a FILE.
void PNGFlush(png_structp) {}

// libjpeg: any error ends the test (the default manager exits; this one says why and aborts).
void JPEGError(j_common_ptr cinfo) {
  char message[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, message);
  Die(message);
}

}  // namespace

Pixels Pixels::Filled(int width, int height, Colour c) {
  Pixels p;
  p.width = width;
  p.height = height;
  // Widened before multiplying, so that large sizes do not overflow int.
  p.rgba.resize(static_cast<size_t>(width) * height * 4);
  p.Fill(0, 0, width, height, c);
  return p;
}

// Nothing is clipped: the rectangle must lie inside the picture. An empty one (x0 >= x1 or y0 >=
// y1) paints nothing.
void Pixels::Fill(int x0, int y0, int x1, int y1, Colour c) {
  for (int y = y0; y < y1; ++y) {
    uint8_t* px = rgba.data() + (static_cast<size_t>(y) * width + x0) * 4;
    for (int x = x0; x < x1; ++x, px += 4) px[0] = c.r, px[1] = c.g, px[2] = c.b, px[3] = c.a;
  }
}

// x and y must lie inside the picture. At width 40, pixel (5, 10) starts at byte (10 · 40 + 5) · 4
// = 1620.
Colour Pixels::At(int x, int y) const {
  const uint8_t* px = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
  return {px[0], px[1], px[2], px[3]};
}

// Each case sets the header and fills rows with packed samples, and stride with the bytes per row;
// the shared tail then writes them.
std::string PNG(const Pixels& pixels, PNGKind kind) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGError, PNGWarning);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, PNGWrite, PNGFlush);
  const int w = pixels.width, h = pixels.height;
  std::vector<uint8_t> rows;
  size_t stride = 0;
  switch (kind) {
    case PNGKind::kRGBA8:
      png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      rows = pixels.rgba;
      stride = static_cast<size_t>(w) * 4;
      break;
    case PNGKind::kRGB8:
      png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      for (size_t i = 0; i < pixels.rgba.size(); i += 4) rows.insert(rows.end(), &pixels.rgba[i], &pixels.rgba[i] + 3);
      stride = static_cast<size_t>(w) * 3;
      break;
    case PNGKind::kRGBA16:
      png_set_IHDR(png, info, w, h, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      for (uint8_t v : pixels.rgba) {
        // The offset makes samples that are not plain multiples of 257, so a reader has to round.
        // For v = 200 the sample is 51500: divided by 257 it rounds to 200, but its high byte
        // alone is 201. 255 gets no offset because 65535 is already the 16-bit maximum.
        uint32_t wide = v * 257u + (v == 255 ? 0 : 100);
        // PNG stores 16-bit samples high byte first.
        rows.push_back(static_cast<uint8_t>(wide >> 8));
        rows.push_back(static_cast<uint8_t>(wide & 0xff));
      }
      stride = static_cast<size_t>(w) * 8;
      break;
    case PNGKind::kPalette: {
      std::map<uint32_t, uint8_t> index;
      std::vector<png_color> palette;
      std::vector<png_byte> alpha;
      for (size_t i = 0; i < pixels.rgba.size(); i += 4) {
        uint32_t key;
        // All four channels form the key, so equal colours with different alpha get separate
        // entries. The host's byte order doesn't matter, as keys only need to be distinct.
        std::memcpy(&key, &pixels.rgba[i], 4);
        // Entries are numbered in order of first appearance. For a 257th colour the cast wraps to
        // 0, but the check below aborts before that index is used.
        auto [it, fresh] = index.try_emplace(key, static_cast<uint8_t>(palette.size()));
        if (fresh) {
          if (palette.size() == 256) Die("more than 256 colours for a palette");
          palette.push_back({pixels.rgba[i], pixels.rgba[i + 1], pixels.rgba[i + 2]});
          alpha.push_back(pixels.rgba[i + 3]);
        }
        rows.push_back(it->second);
      }
      png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                   PNG_FILTER_TYPE_DEFAULT);
      png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
      // An opaque palette gets no tRNS chunk; readers take entries without one as alpha 255.
      if (std::any_of(alpha.begin(), alpha.end(), [](png_byte a) { return a != 255; })) {
        png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
      }
      stride = static_cast<size_t>(w);
      break;
    }
  }
  std::vector<png_bytep> row_pointers(h);
  // These pointers reach into rows, which must not be resized from here until the image is
  // written.
  for (int y = 0; y < h; ++y) row_pointers[y] = rows.data() + y * stride;
  png_write_info(png, info);
  png_write_image(png, row_pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string JPEG(const Pixels& pixels, int quality, JPEGKind kind, bool progressive) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error manager is installed before jpeg_create_compress, which can already report errors.
  cinfo.err = jpeg_std_error(&err);
  err.error_exit = JPEGError;
  jpeg_create_compress(&cinfo);
  // Starting from null makes libjpeg allocate the output with malloc, and the caller has to free
  // it.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
  cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
  int channels = 3;
  switch (kind) {
    case JPEGKind::kRGB:
      cinfo.in_color_space = JCS_RGB;
      break;
    case JPEGKind::kGray:
      cinfo.in_color_space = JCS_GRAYSCALE;
      channels = 1;
      break;
    case JPEGKind::kCMYK:
    case JPEGKind::kYCCK:
      cinfo.in_color_space = JCS_CMYK;
      channels = 4;
      break;
  }
  cinfo.input_components = channels;
  // Needs in_color_space, from which it picks the file's colour space and defaults, so every later
  // setting has to follow it.
  jpeg_set_defaults(&cinfo);
  // CMYK input is stored as CMYK by default; this asks libjpeg to convert it to YCCK.
  if (kind == JPEGKind::kYCCK) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // The scan script depends on the components and colour space, so it comes after both are
  // settled.
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(pixels.width) * channels);
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) {
      Colour c = pixels.At(x, y);
      uint8_t* out = row.data() + static_cast<size_t>(x) * channels;
      if (kind == JPEGKind::kRGB) {
        out[0] = c.r, out[1] = c.g, out[2] = c.b;
      } else if (kind == JPEGKind::kGray) {
        // Rounded weighted sum: (200, 30, 30) gives 81330 / 1000 = 81.
        out[0] = static_cast<uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
      } else {
        // Inverted CMYK: 255 is no ink; the colour is c·k / 255 per channel.
        uint8_t k = std::max({c.r, c.g, c.b});
        // Scales each channel by the brightest one. (200, 30, 30) gives k = 200 and inks 255, 38,
        // 38; 38 · 200 / 255 comes back as about 30. Black has k = 0 and would divide by zero, so
        // its inks are set to 0.
        auto ink = [k](uint8_t v) { return k == 0 ? uint8_t{0} : static_cast<uint8_t>((v * 255 + k / 2) / k); };
        out[0] = ink(c.r), out[1] = ink(c.g), out[2] = ink(c.b), out[3] = k;
      }
    }
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&cinfo, &p, 1);
  }
  // Sets buffer and size to their final values, so they are read only after this; destroying cinfo
  // does not free the buffer.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string WebP(const Pixels& pixels, bool lossless) {
  uint8_t* output = nullptr;
  int stride = pixels.width * 4;
  // The lossless call uses libwebp's defaults, which may alter the colour of fully transparent
  // pixels.
  size_t size = lossless ? WebPEncodeLosslessRGBA(pixels.rgba.data(), pixels.width, pixels.height, stride, &output)
                         : WebPEncodeRGBA(pixels.rgba.data(), pixels.width, pixels.height, stride, 90, &output);
  if (size == 0) Die("WebP encoding failed");
  std::string out(reinterpret_cast<const char*>(output), size);
  WebPFree(output);
  return out;
}

Pixels DecodeJPEG(std::string_view jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  err.error_exit = JPEGError;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  // Set after the header is read, which resets it to a default, and before decompression starts.
  // This libjpeg-turbo format fills alpha with 255. libjpeg cannot convert CMYK or YCCK files to
  // it, so those abort.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  Pixels p;
  p.width = static_cast<int>(cinfo.output_width);
  p.height = static_cast<int>(cinfo.output_height);
  p.rgba.resize(static_cast<size_t>(p.width) * p.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    // jpeg_read_scanlines advances output_scanline, which picks the next row and ends the loop.
    JSAMPROW row = p.rgba.data() + static_cast<size_t>(cinfo.output_scanline) * p.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return p;
}

std::string PNGBomb(uint32_t width, uint32_t height, size_t total) {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  AppendBig32(header, width);
  AppendBig32(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlacing
  AppendChunk(out, "IHDR", header);
  // Image data that inflates to far more than it weighs: zero rows, deflated at the best ratio.
  std::string zeros(std::min<size_t>(8 << 20, total * 256), '\0');  // deflates to about total / 4
  std::string data(compressBound(zeros.size()), '\0');
  uLongf size = data.size();
  if (compress2(reinterpret_cast<Bytef*>(data.data()), &size, reinterpret_cast<const Bytef*>(zeros.data()),
                zeros.size(), 9) != Z_OK) {
    Die("deflate failed");
  }
  data.resize(size);
  // out already holds the signature and IHDR, 33 bytes, so the overhead is 57 and total = 4096
  // leaves 4039 bytes of IDAT data.
  const size_t overhead = out.size() + 12 + 12;  // this IDAT's and IEND's length, type and CRC
  if (total < overhead + data.size()) Die("the bomb does not fit the size asked for");
  // The padding follows the end of the zlib stream but is inside the chunk, so the length and CRC
  // cover it.
  data.resize(total - overhead, '\0');
  AppendChunk(out, "IDAT", data);
  AppendChunk(out, "IEND", "");
  return out;
}

// Works on its own copy. The frame header is marker (2 bytes), length (2), precision (1), height
// (2), width (2), so height comes first, at offset 5. The loop bound keeps all these writes inside
// the string.
std::string JPEGClaiming(std::string jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    // Baseline, extended sequential and progressive frames, which share this layout.
    if (static_cast<unsigned char>(jpeg[i]) == 0xff && (marker == 0xc0 || marker == 0xc1 || marker == 0xc2)) {
      jpeg[i + 5] = static_cast<char>(height >> 8), jpeg[i + 6] = static_cast<char>(height & 0xff);
      jpeg[i + 7] = static_cast<char>(width >> 8), jpeg[i + 8] = static_cast<char>(width & 0xff);
      return jpeg;
    }
  }
  Die("no frame header in the JPEG");
}

std::string WebPHeaderClaiming(int width, int height) {
  std::string chunk;
  chunk.push_back('\x2f');                                                                     // lossless signature
  // Each side is stored minus one in 14 bits: 16384 becomes 16383, which just fits, while 0 would
  // spill into the other fields.
  uint32_t bits = static_cast<uint32_t>(width - 1) | static_cast<uint32_t>(height - 1) << 14;  // no alpha, version 0
  AppendLittle32(chunk, bits);
  // Brings the chunk to 16 bytes, an even length, so RIFF needs no padding byte.
  chunk.append(11, '\0');
  std::string out = "RIFF";
  // Counts what follows this field: "WEBP", the chunk's 8-byte header and its 16 bytes, 28 in all.
  AppendLittle32(out, static_cast<uint32_t>(4 + 8 + chunk.size()));
  out += "WEBPVP8L";
  AppendLittle32(out, static_cast<uint32_t>(chunk.size()));
  return out + chunk;
}

std::string GIF() {
  static const unsigned char kGIF[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xff, 0xff, 0xff, 0,  0,
                                       0,   ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 'D',  1,    0,    ';'};
  // The size is passed because the data contains zero bytes, which would end a C string early.
  return std::string(reinterpret_cast<const char*>(kGIF), sizeof kGIF);
}

std::string BMP() {
  std::string out = "BM";
  // The whole file: 14 bytes of file header, 40 of info header, 4 of pixels. The pixels' offset,
  // 54, follows after the reserved field.
  AppendLittle32(out, 14 + 40 + 4);
  AppendLittle32(out, 0);
  AppendLittle32(out, 14 + 40);
  AppendLittle32(out, 40);                    // BITMAPINFOHEADER
  AppendLittle32(out, 1);                     // width
  AppendLittle32(out, 1);                     // height
  out += std::string("\x01\x00\x18\x00", 4);  // one plane, 24 bits
  AppendLittle32(out, 0);                     // no compression
  AppendLittle32(out, 4);
  for (int i = 0; i < 4; ++i) AppendLittle32(out, 0);
  // Samples are stored blue, green, red, and rows are padded to a multiple of four bytes.
  out += std::string("\x00\x00\xff\x00", 4);  // one red pixel and its padding
  return out;
}

}  // namespace phototest
