/*
 * Undoes the filters of a PDF stream up to the first image codec. get_filters reads the Filter and
 * DecodeParms entries into pairs of name and parameters, and decode_stream_data_limited runs the
 * pairs in order, each step taking the output of the one before. Flate data is inflated here with
 * zlib, the other byte codecs are called from their own headers, and a PNG or TIFF predictor is
 * undone after the step whose parameters name it. Data for DCT, JPX and JBIG2 comes back still
 * encoded. Decoding that passes `max_len` is an error, or with `cut` ends there.
 */
#include "image/image_decode.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <new>
#include <string>

#include <fmt/format.h>

#include "codec/ascii.hpp"
#include "codec/lzw.hpp"
#include "codec/runlength.hpp"
#include "limits.hpp"
#include "model/color_space.hpp"  // follow_refs
#include "utils/text.hpp"

namespace quarnel {

namespace {

// The entry's value, following references when a resolver is given.
const PDFObject* follow(const PDFObject* v, const ObjectResolver& resolve,
                        std::vector<std::shared_ptr<const PDFObject>>& hold) {
  // Without a resolver a reference comes back as it is, so callers must test the type of what they
  // get. The result may point into an object that `hold` keeps alive, so `hold` has to outlast it.
  if (v == nullptr || v->if_ref() == nullptr || !resolve) return v;
  return follow_refs(v, resolve, hold, limits::kMaxResolveDepth);
}

// The entries of a filter's parameters that the decoders and the image export read.
constexpr std::array<std::string_view, 15> kDecoderParams = {
    "Predictor", "Colors", "BitsPerComponent", "Columns", "EarlyChange", "K", "Rows", "EndOfLine",
    "EncodedByteAlign", "EndOfBlock", "BlackIs1", "DamagedRowsBeforeError", "ColorTransform",
    "Name", "JBIG2Globals"};

// Null counts as a value, so a parameter written as null is kept; int_param then finds no integer
// in it and the default applies.
bool is_param_value(const PDFObject& v) {
  return v.if_int() != nullptr || v.if_real() != nullptr || v.if_bool() != nullptr ||
         v.if_name() != nullptr || v.is_null();
}

// A parameter dictionary as the decoders read it: only the entries they read, each a number,
// boolean or name, followed where it is given by reference (a /Columns written once for many
// streams); a reference to anything else (the JBIG2Globals stream) stays for its reader to
// follow. The dictionary may be named by many streams and hold much else, none of it copied.
std::optional<PDFDict> params_of(const PDFDict& d, const ObjectResolver& resolve) {
  std::vector<PDFDict::Entry> entries;
  std::vector<std::shared_ptr<const PDFObject>> hold;
  for (std::string_view key : kDecoderParams) {
    const PDFObject* v = d.get(key);
    if (v == nullptr) continue;
    if (v->if_ref() != nullptr) {
      const PDFObject* target = follow(v, resolve, hold);
      // Only a plain value replaces its reference. Columns given as a reference to an object
      // holding 1728 is stored as 1728, while a reference to a stream, or one that leads nowhere,
      // stays a reference.
      if (target != nullptr && is_param_value(*target)) v = target;
    }
    // The globals may be a stream made in memory rather than named (streams in a file always are).
    const bool kept = is_param_value(*v) || v->if_ref() != nullptr ||
                      (key == "JBIG2Globals" && v->if_stream() != nullptr);
    // A direct array, dictionary or string is left out, so readers see that parameter as absent.
    if (kept) entries.emplace_back(std::string(key), *v);
  }
  return PDFDict::from_entries(std::move(entries));
}

// Only an integer counts: a value held as a real, a name or a remaining reference gives nothing,
// just as a missing key does.
std::optional<std::int64_t> int_param(const std::optional<PDFDict>& params, std::string_view key) {
  if (!params) return std::nullopt;
  const PDFObject* v = params->get(key);
  if (v == nullptr || v->if_int() == nullptr) return std::nullopt;
  return *v->if_int();
}

std::int64_t int_param_or(const std::optional<PDFDict>& params, std::string_view key,
                          std::int64_t dflt) {
  return int_param(params, key).value_or(dflt);
}

// The limit handed to the codecs, which are not told about cutting. With a `max_len` of 100 they
// are allowed 101 bytes, and the check that follows them fails or trims to 100. The overall
// ceiling holds with or without a `max_len`.
std::size_t codec_cap(std::optional<std::size_t> max_len) {
  // One byte past the limit is enough to see that it was exceeded.
  if (!max_len) return limits::kMaxDecodedStreamBytes;
  return std::min<std::size_t>(*max_len + 1, limits::kMaxDecodedStreamBytes);
}

}  // namespace

// All but JBIG2Decode, which has its full name alone, also match a short form. Case is ignored in
// both.
bool is_flate_decode(std::string_view n) { return equals_ignoring_ascii_case(n, "FlateDecode") || equals_ignoring_ascii_case(n, "Fl"); }
bool is_lzw_decode(std::string_view n) { return equals_ignoring_ascii_case(n, "LZWDecode") || equals_ignoring_ascii_case(n, "LZW"); }
bool is_ascii85_decode(std::string_view n) { return equals_ignoring_ascii_case(n, "ASCII85Decode") || equals_ignoring_ascii_case(n, "A85"); }
bool is_asciihex_decode(std::string_view n) { return equals_ignoring_ascii_case(n, "ASCIIHexDecode") || equals_ignoring_ascii_case(n, "AHx"); }
bool is_runlength_decode(std::string_view n) { return equals_ignoring_ascii_case(n, "RunLengthDecode") || equals_ignoring_ascii_case(n, "RL"); }
bool is_dct_decode(std::string_view n) { return equals_ignoring_ascii_case(n, "DCTDecode") || equals_ignoring_ascii_case(n, "DCT"); }
bool is_jpx_decode(std::string_view n) { return equals_ignoring_ascii_case(n, "JPXDecode") || equals_ignoring_ascii_case(n, "JPX"); }
bool is_jbig2_decode(std::string_view n) { return equals_ignoring_ascii_case(n, "JBIG2Decode"); }
bool is_ccittfax_decode(std::string_view n) { return equals_ignoring_ascii_case(n, "CCITTFaxDecode") || equals_ignoring_ascii_case(n, "CCF"); }

// Pairs names and parameters by position, so both lists keep a slot for an element that cannot be
// used. Filter may be a single name or an array, and DecodeParms a single dictionary or an array;
// any other type counts as an empty list.
FilterList get_filters(const PDFStream& stream, const ObjectResolver& resolve) {
  std::vector<std::shared_ptr<const PDFObject>> hold;
  // Names, with a hole for each array element that is not one (it keeps its pairing position).
  std::vector<std::optional<std::string>> names;
  const PDFObject* f = follow(stream.attrs.get("Filter"), resolve, hold);
  if (f != nullptr) {
    if (const std::string* n = f->if_name()) {
      names.emplace_back(*n);
    } else if (const PDFArray* a = f->if_array()) {
      for (const PDFObject& e : *a) {
        const PDFObject* ee = follow(&e, resolve, hold);
        const std::string* n = ee ? ee->if_name() : nullptr;
        // Skipping the element would shift the rest: in [null /FlateDecode] with two parameter
        // entries, the filter must still take the second.
        names.push_back(n ? std::optional<std::string>(*n) : std::nullopt);
      }
    }
  }
  std::vector<std::optional<PDFDict>> params;
  const PDFObject* p = follow(stream.attrs.get("DecodeParms"), resolve, hold);
  if (p != nullptr) {
    if (const PDFDict* d = p->if_dict()) {
      params.push_back(params_of(*d, resolve));
    } else if (const PDFArray* a = p->if_array()) {
      for (const PDFObject& e : *a) {
        const PDFObject* ee = follow(&e, resolve, hold);
        const PDFDict* d = ee ? ee->if_dict() : nullptr;
        // A null element holds its slot too, so the dictionaries after it stay in line with their
        // filters.
        params.push_back(d ? params_of(*d, resolve) : std::nullopt);
      }
    }
  }
  FilterList out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i]) continue;
    std::optional<PDFDict> dp;
    // A lone dictionary serves every filter of a longer list, so it is copied and not moved from.
    // Otherwise the index decides, and names past the end of `params` get no parameters.
    if (params.size() == 1 && names.size() > 1) {
      dp = params[0];
    } else if (i < params.size()) {
      dp = params[i];
    }
    out.emplace_back(std::move(*names[i]), std::move(dp));
  }
  return out;
}

namespace image {

// A length equal to the limit passes, and without a limit nothing fails.
Result<void> enforce_max_len(std::size_t len, std::optional<std::size_t> max_len) {
  if (max_len && len > *max_len)
    return fail(PdfError::decode_error(
        fmt::format("decoded data exceeds expected size ({} > {})", len, *max_len)));
  return {};
}

// Inflates chunk by chunk and tests the total before each chunk is appended, so `out` does not
// grow past the limit. With `cut`, reaching `max_len` ends the work with success, and damage
// further on in the stream goes unnoticed. Without it, the stream must run to its proper end:
// truncated data is an error even if much of it was decoded.
Result<std::vector<std::uint8_t>> flate_decode_limited(std::span<const std::uint8_t> data,
                                                       std::optional<std::size_t> max_len,
                                                       bool cut) {
  z_stream zs{};
  // Memory running out is thrown, not reported as damaged data.
  const int init = inflateInit(&zs);
  if (init == Z_MEM_ERROR) throw std::bad_alloc();
  if (init != Z_OK) return fail(PdfError::decode_error("FlateDecode error: init failed"));
  // Frees zlib's state on every way out from here, including the error returns and an exception
  // thrown while `out` grows. It is declared after the checks on `init`, so it runs only for a
  // state that was set up.
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&zs};
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[8192];
  std::size_t consumed = 0;
  for (;;) {
    // zlib counts in 32 bits; feed large inputs in pieces.
    if (zs.avail_in == 0 && consumed < data.size()) {
      const std::size_t n = std::min<std::size_t>(data.size() - consumed, 1u << 30);
      zs.next_in = const_cast<Bytef*>(data.data() + consumed);
      zs.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    zs.next_out = chunk;
    zs.avail_out = sizeof(chunk);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    const std::size_t got = sizeof(chunk) - zs.avail_out;
    // Z_BUF_ERROR says that inflate could make no progress. If this call still gave bytes, they
    // are kept and the loop goes on; with none, the input ended before the stream did. A stream
    // that asks for a preset dictionary also fails here.
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && got > 0)) {
      const char* msg = zs.msg;
      if (msg == nullptr) msg = rc == Z_BUF_ERROR ? "unexpected end of file" : "corrupt deflate stream";
      return fail(PdfError::decode_error(fmt::format("FlateDecode error: {}", msg)));
    }
    const std::size_t total = out.size() + got;  // cannot wrap: both are in memory
    // The subtraction cannot wrap: `out` is still shorter than `max_len`, or both are 0, since an
    // earlier round that reached the limit would have left the loop. With 8192 bytes held, a limit
    // of 10000 takes 1808 from the next chunk.
    if (cut && max_len && total >= *max_len) {
      out.insert(out.end(), chunk, chunk + (*max_len - out.size()));
      break;
    }
    QUARNEL_TRY_VOID(enforce_max_len(total, max_len));
    // The fixed ceiling also applies when the caller gave no limit or a larger one, so a small
    // input cannot inflate without bound.
    if (total > limits::kMaxDecodedStreamBytes)
      QUARNEL_TRY_VOID(enforce_max_len(total, limits::kMaxDecodedStreamBytes));
    out.insert(out.end(), chunk, chunk + got);
    if (rc == Z_STREAM_END) break;
    // inflate may take in the last bytes, such as a bare header, and return Z_OK without output.
    // No input is left to finish the stream, so the loop stops with an error.
    if (got == 0 && zs.avail_in == 0 && consumed >= data.size())
      return fail(PdfError::decode_error("FlateDecode error: unexpected end of file"));
  }
  return out;
}

// Adds to each byte the same component of the pixel to its left, in place and from left to right,
// so that each sum builds on bytes already restored. With 3 colours, the row 10 20 30 1 1 1
// becomes 10 20 30 11 21 31. Data of another depth than 8 bits, or with dimensions that are not
// positive or overflow, is returned unchanged.
std::vector<std::uint8_t> apply_tiff_predictor(std::int64_t colors, std::int64_t columns,
                                               std::int64_t bits_per_component,
                                               std::vector<std::uint8_t> data) {
  if (bits_per_component != 8 || colors <= 0 || columns <= 0) return data;
  std::int64_t nbytes = 0;
  if (__builtin_mul_overflow(colors, columns, &nbytes)) return data;
  const auto bpp = static_cast<std::size_t>(colors);
  const auto row = static_cast<std::size_t>(nbytes);
  for (std::size_t start = 0; start < data.size(); start += std::min(row, data.size() - start)) {
    const std::size_t len = std::min(row, data.size() - start);
    // Starts at the second pixel, as the first has no left neighbour and is stored as it is.
    // Nothing carries over from the row before.
    for (std::size_t i = bpp; i < len; ++i)
      data[start + i] = static_cast<std::uint8_t>(data[start + i] + data[start + i - bpp]);
    if (len == 0) break;
  }
  return data;
}

// Picks whichever of left (`a`), up (`b`) and upper left (`c`) lies nearest to a + b - c. The
// order of the tests settles ties and must match the encoder's: for 10, 19 and 16 the estimate is
// 13, `a` and `c` are both 3 away, and `a` wins.
int paeth_predictor(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

// Each row of the input is a tag byte followed by the row's data; the output has the data alone.
// With 4 columns of 3 colours at 8 bits, a row takes 13 bytes and yields 12, so 30 bytes of input
// make 2 rows and the last 4 bytes are dropped. Dimensions that are not positive or overflow
// return the data as it is, tags included.
Result<std::vector<std::uint8_t>> apply_png_predictor(std::span<const std::uint8_t> data,
                                                      std::int64_t columns, std::int64_t colors,
                                                      std::int64_t bits_per_component) {
  std::int64_t bits = 0, row_bits = 0;
  if (columns <= 0 || colors <= 0 || bits_per_component <= 0 ||
      __builtin_mul_overflow(colors, bits_per_component, &bits) ||
      __builtin_mul_overflow(bits, columns, &row_bits)) {
    return std::vector<std::uint8_t>(data.begin(), data.end());
  }
  const auto row_bytes = static_cast<std::uint64_t>(row_bits / 8);
  // The distance back to the matching byte of the pixel to the left: 3 for three 8-bit components,
  // and at least 1 when a pixel is smaller than a byte.
  const std::size_t bpp = static_cast<std::size_t>(std::max<std::int64_t>(bits / 8, 1));
  std::vector<std::uint8_t> out;
  // A row longer than the data leaves no whole row: nothing to allocate for.
  if (row_bytes + 1 > data.size()) return out;
  const std::size_t rb = static_cast<std::size_t>(row_bytes);
  const std::size_t nrows = data.size() / (rb + 1);
  out.resize(nrows * rb);
  const std::uint8_t* prev = nullptr;  // all zeros before the first row
  for (std::size_t r = 0; r < nrows; ++r) {
    const std::uint8_t* in = data.data() + r * (rb + 1);
    std::uint8_t* cur = out.data() + r * rb;
    const std::uint8_t type = in[0];
    ++in;
    for (std::size_t i = 0; i < rb; ++i) {
      const int x = in[i];
      // The neighbours come from the output, not the input, because the encoder took its
      // differences from the original bytes. Those outside the image count as 0.
      const int left = i >= bpp ? cur[i - bpp] : 0;
      const int up = prev ? prev[i] : 0;
      const int ul = (prev && i >= bpp) ? prev[i - bpp] : 0;
      // Sums are formed in int and wrap to a byte only when stored: 200 + 100 gives 44. The mean
      // for tag 3 is taken before any wrap, so 200 and 100 give 150.
      int v = 0;
      switch (type) {
        case 0: v = x; break;
        case 1: v = x + left; break;
        case 2: v = x + up; break;
        case 3: v = x + (left + up) / 2; break;
        case 4: v = x + paeth_predictor(left, up, ul); break;
        default: return fail(PdfError::decode_error("invalid PNG predictor"));
      }
      cur[i] = static_cast<std::uint8_t>(v);
    }
    // An empty row never enters the loop above, so its tag is checked here.
    if (rb == 0 && type > 4) return fail(PdfError::decode_error("invalid PNG predictor"));
    prev = cur;
  }
  return out;
}

}  // namespace image

// Runs the filters in the order listed, on a copy of the input. `max_len` is tested after each
// decoding step and not just at the end, so an intermediate result that is too long already fails,
// or is trimmed when `cut` is set. The first step that fails ends the whole decoding with its
// error.
Result<std::vector<std::uint8_t>> decode_stream_data_limited(std::span<const std::uint8_t> stream,
                                                             const FilterList& filters,
                                                             std::optional<std::size_t> max_len,
                                                             bool cut) {
  std::vector<std::uint8_t> data(stream.begin(), stream.end());
  // Cutting keeps the first `max_len` bytes of a step's output instead of failing.
  auto check = [&]() -> Result<void> {
    // After the trim the length equals `max_len` at most, so the test below can fail only without
    // `cut`.
    if (cut && max_len && data.size() > *max_len) data.resize(*max_len);
    return image::enforce_max_len(data.size(), max_len);
  };
  for (const auto& [name, params] : filters) {
    // Ends the whole chain, not just this step: the filters listed after an image codec are not
    // run, and its own parameters are left to whoever reads the image.
    if (is_dct_decode(name) || is_jpx_decode(name) || is_jbig2_decode(name)) return data;
    if (is_flate_decode(name)) {
      // No check follows here, as inflating applies both the limit and the cut itself.
      data = QUARNEL_TRY(image::flate_decode_limited(data, max_len, cut));
    } else if (is_lzw_decode(name)) {
      // Clamped first because the parameter is a 64-bit number from the document and the decoder
      // takes 32 bits. Without the parameter the value is 1.
      const auto ec = static_cast<std::int32_t>(std::clamp<std::int64_t>(
          int_param_or(params, "EarlyChange", 1), INT32_MIN, INT32_MAX));
      data = QUARNEL_TRY(lzwdecode_with_earlychange(data, ec, codec_cap(max_len)));
      QUARNEL_TRY_VOID(check());
    } else if (is_ascii85_decode(name)) {
      data = QUARNEL_TRY(ascii85decode(data, codec_cap(max_len)));
      QUARNEL_TRY_VOID(check());
    } else if (is_asciihex_decode(name)) {
      data = QUARNEL_TRY(asciihexdecode(data, codec_cap(max_len)));
      QUARNEL_TRY_VOID(check());
    } else if (is_runlength_decode(name)) {
      data = QUARNEL_TRY(rldecode(data, codec_cap(max_len)));
      QUARNEL_TRY_VOID(check());
    }
    // Predictors follow every filter that is not an image codec, unknown names included.
    const auto predictor = int_param(params, "Predictor");
    // Without a Predictor the other parameters are not looked at. Columns alone changes nothing.
    if (!predictor) continue;
    const std::int64_t colors = int_param_or(params, "Colors", 1);
    const std::int64_t columns = int_param_or(params, "Columns", 1);
    const std::int64_t bpc = int_param_or(params, "BitsPerComponent", 8);
    // All values from 10 up are handled alike, since each PNG row names its method in its own tag
    // byte. Any other value but 2 leaves the data as it is.
    if (*predictor == 2) {
      data = image::apply_tiff_predictor(colors, columns, bpc, std::move(data));
      QUARNEL_TRY_VOID(check());
    } else if (*predictor >= 10) {
      data = QUARNEL_TRY(image::apply_png_predictor(data, columns, colors, bpc));
      QUARNEL_TRY_VOID(check());
    }
  }
  return data;
}

}  // namespace quarnel
