// libjpeg, decoding and encoding. libjpeg reports an error by calling error_exit, which must not
// return; the default one ends the process. Ours jumps back (longjmp) to the setjmp in RunDecode
// or RunEncode. Those two hold no object with a destructor and everything they hand to libjpeg
// lives in the caller's frame, so the jump skips no destructor and loses no allocation; between
// the setjmp and any jump only libjpeg's C frames and our callbacks run.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

// clang-format off
#include <stdio.h>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "core/base/format.h"
#include "core/photos/codecs.h"

namespace photos {

namespace {

// More scans than any encoder writes; a file with more is a way to spend CPU time, not a picture.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr pub;  // first, as libjpeg reaches the whole through cinfo->err
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void Jump(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void ErrorExit(j_common_ptr cinfo) { Jump(cinfo); }

// Warnings. A picture cut short is an error: libjpeg would fill its missing part with grey.
// Other corrupt-data warnings are counted and passed over, as libjpeg's own tools do.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF) Jump(cinfo);
  cinfo->err->num_warnings++;
}

void OutputMessage(j_common_ptr) {}  // nothing goes to standard error

void UseErrorManager(ErrorManager& err, j_common_ptr cinfo) {
  cinfo->err = jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.message[0] = '\0';
}

void OnProgress(j_common_ptr cinfo) {
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  if (d->input_scan_number <= kMaxScans) return;
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "more than %d scans", kMaxScans);
  std::longjmp(err->jump, 1);
}

base::Error CodecError(const char* message) { return base::Error::New(base::Sprintf("libjpeg: %s", message)); }

// Decoding --------------------------------------------------------------------------------------

struct Decode {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  bool created = false;
  bool too_large = false;
  bool unsupported = false;  // a colour space we do not convert
  bool cmyk = false;
};

struct DecodeBuffers {
  std::optional<Fitter> fitter;
  std::unique_ptr<uint8_t[]> row;
};

// Adobe's CMYK (and YCCK, which libjpeg turns into it) is stored inverted: 255 is no ink.
void InvertedCMYKToRGB(uint8_t* row, int width) {
  const uint8_t* in = row;
  for (int x = 0; x < width; ++x, in += 4, row += 3) {
    uint32_t k = in[3];
    uint8_t r = static_cast<uint8_t>((in[0] * k + 127) / 255);
    uint8_t g = static_cast<uint8_t>((in[1] * k + 127) / 255);
    uint8_t b = static_cast<uint8_t>((in[2] * k + 127) / 255);
    row[0] = r, row[1] = g, row[2] = b;
  }
}

// False on a libjpeg error (its text in d.err.message) or a refusal (d.too_large,
// d.unsupported). May throw std::bad_alloc from the allocations for the rows.
bool RunDecode(Decode& d, std::string_view bytes, const Limits& limits, DecodeBuffers& buffers) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  d.progress.progress_monitor = OnProgress;
  d.cinfo.progress = &d.progress;
  jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d.cinfo, TRUE);
  if (!WithinLimits(d.cinfo.image_width, d.cinfo.image_height, limits)) {
    d.too_large = true;
    return false;
  }
  switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      d.cinfo.out_color_space = JCS_RGB;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      d.cinfo.out_color_space = JCS_CMYK;
      d.cmyk = true;
      break;
    default:
      d.unsupported = true;
      return false;
  }
  jpeg_start_decompress(&d.cinfo);
  int width = static_cast<int>(d.cinfo.output_width);
  buffers.fitter.emplace(width, static_cast<int>(d.cinfo.output_height));
  buffers.row.reset(new uint8_t[static_cast<size_t>(width) * d.cinfo.output_components]);
  JSAMPROW row = buffers.row.get();
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    if (jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) {  // a memory source never suspends
      std::snprintf(d.err.message, sizeof d.err.message, "no row at %u", d.cinfo.output_scanline);
      return false;
    }
    if (d.cmyk) InvertedCMYKToRGB(row, width);
    buffers.fitter->AddRGB(row);
  }
  // jpeg_finish_decompress is left out on purpose: the picture is whole, and a missing end
  // marker after it is no reason to refuse it.
  return true;
}

// Encoding --------------------------------------------------------------------------------------

// Grows a malloc'ed buffer of our own, so that a failed encoding leaves nothing libjpeg owns.
struct Destination {
  jpeg_destination_mgr pub;  // first, as libjpeg reaches the whole through cinfo->dest
  unsigned char* buffer = nullptr;
  size_t capacity = 0;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = d->capacity;
}

boolean EmptyDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  size_t used = d->capacity;  // libjpeg calls this only when the buffer is full
  size_t grown = d->capacity * 2;
  auto* bigger = static_cast<unsigned char*>(std::realloc(d->buffer, grown));
  if (bigger == nullptr) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
  d->buffer = bigger;
  d->capacity = grown;
  d->pub.next_output_byte = bigger + used;
  d->pub.free_in_buffer = grown - used;
  return TRUE;
}

void TermDestination(j_compress_ptr) {}

struct Encode {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  Destination dest;
  bool created = false;
};

bool RunEncode(Encode& e, const Picture& picture, int quality, JSAMPROW* rows) {
  if (setjmp(e.err.jump)) return false;
  jpeg_create_compress(&e.cinfo);
  e.created = true;
  e.dest.pub.init_destination = InitDestination;
  e.dest.pub.empty_output_buffer = EmptyDestination;
  e.dest.pub.term_destination = TermDestination;
  e.cinfo.dest = &e.dest.pub;
  e.cinfo.image_width = static_cast<JDIMENSION>(picture.width);
  e.cinfo.image_height = static_cast<JDIMENSION>(picture.height);
  e.cinfo.input_components = 3;
  e.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&e.cinfo);
  jpeg_set_quality(&e.cinfo, quality, TRUE);
  jpeg_start_compress(&e.cinfo, TRUE);
  jpeg_write_scanlines(&e.cinfo, rows, static_cast<JDIMENSION>(picture.height));
  jpeg_finish_compress(&e.cinfo);
  return true;
}

}  // namespace

base::Result<Picture> DecodeJPEG(std::string_view bytes, const Limits& limits) {
  auto d = std::make_unique<Decode>();
  UseErrorManager(d->err, reinterpret_cast<j_common_ptr>(&d->cinfo));
  DecodeBuffers buffers;
  bool ok = false;
  try {
    ok = RunDecode(*d, bytes, limits, buffers);
  } catch (const std::bad_alloc&) {
    int64_t width = d->cinfo.image_width, height = d->cinfo.image_height;
    jpeg_destroy_decompress(&d->cinfo);  // only our own allocations throw, after the create
    return base::Fail(NoMemory(width, height));
  }
  int64_t width = d->cinfo.image_width, height = d->cinfo.image_height;
  if (d->created) jpeg_destroy_decompress(&d->cinfo);
  if (d->too_large) return base::Fail(TooLarge(width, height));
  if (d->unsupported) return base::Fail(CodecError("unsupported colour space"));
  if (!ok) return base::Fail(CodecError(d->err.message));
  return buffers.fitter->Take();
}

base::Result<std::string> EncodeJPEG(const Picture& picture, int quality) {
  auto fail = [](const char* why) { return base::Fail(base::Errorf("photos: encoding: %w", CodecError(why))); };
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgb.size() != static_cast<size_t>(picture.width) * picture.height * 3) {
    return fail("the picture is empty or its pixels do not match its size");
  }
  std::unique_ptr<JSAMPROW[]> rows(new (std::nothrow) JSAMPROW[picture.height]);
  if (!rows) return fail("out of memory");
  for (int y = 0; y < picture.height; ++y) {
    rows[y] = const_cast<JSAMPROW>(picture.rgb.data() + static_cast<size_t>(y) * picture.width * 3);
  }
  auto e = std::make_unique<Encode>();
  UseErrorManager(e->err, reinterpret_cast<j_common_ptr>(&e->cinfo));
  // Room for a typical photograph at this size; EmptyDestination doubles it when needed.
  e->dest.capacity = static_cast<size_t>(picture.width) * picture.height / 2 + 4096;
  e->dest.buffer = static_cast<unsigned char*>(std::malloc(e->dest.capacity));
  if (e->dest.buffer == nullptr) return fail("out of memory");
  bool ok = RunEncode(*e, picture, quality, rows.get());
  std::string out;
  if (ok) out.assign(reinterpret_cast<const char*>(e->dest.buffer), e->dest.capacity - e->dest.pub.free_in_buffer);
  if (e->created) jpeg_destroy_compress(&e->cinfo);
  std::free(e->dest.buffer);
  if (!ok) return fail(e->err.message);
  return out;
}

}  // namespace photos
