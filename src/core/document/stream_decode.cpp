// Stream decoding: decryption with the document's security handler, then the filter chain
// (ISO 32000-1, 7.4) as far as the document can decode it. Image filters and unknown filters end
// the chain; what follows them is handed on still encoded for the image code to deal with.
#include <optional>
#include <string_view>
#include <vector>

#include "document/flate.hpp"
#include "document/pdf_document.hpp"
#include "document/simple_codecs.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

enum class FilterKind { Flate, LZW, ASCII85, ASCIIHex, RunLength, Crypt, Other };

FilterKind filter_kind(std::string_view name) {
  if (name == "FlateDecode" || name == "Fl") return FilterKind::Flate;
  if (name == "LZWDecode" || name == "LZW") return FilterKind::LZW;
  if (name == "ASCII85Decode" || name == "A85") return FilterKind::ASCII85;
  if (name == "ASCIIHexDecode" || name == "AHx") return FilterKind::ASCIIHex;
  if (name == "RunLengthDecode" || name == "RL") return FilterKind::RunLength;
  if (name == "Crypt") return FilterKind::Crypt;
  return FilterKind::Other;  // DCT, JPX, JBIG2, CCITTFax and anything unknown
}

// The value `obj` leads to, read where it stands (the document's object, shared by every stream
// that names it, is never copied); `obj` itself when a reference in the chain fails, so that a
// broken reference reads as a value of the wrong kind.
const PDFObject* view_of(const PDFDocument& doc, const PDFObject* obj,
                         std::vector<SharedObject>& hold) {
  if (obj == nullptr || obj->if_ref() == nullptr) return obj;
  SharedObject h;
  auto r = doc.resolve_view(*obj, h);
  if (!r) return obj;
  if (h) hold.push_back(std::move(h));
  return *r;
}

// A filter's parameters, each entry read through the document where it stands (a /Columns the
// producer wrote once for many streams counts as given: the rows would be cut wrongly, or not
// at all, without it).
struct FilterParams {
  const PDFDocument& doc;
  const PDFDict* dict;
  std::vector<SharedObject>& hold;
};

std::optional<std::int64_t> int_param(const FilterParams& params, std::string_view key) {
  if (params.dict == nullptr) return std::nullopt;
  const PDFObject* v = view_of(params.doc, params.dict->get(key), params.hold);
  if (v == nullptr || v->if_int() == nullptr) return std::nullopt;
  return *v->if_int();
}

// PNG predictors (10 and above, and negative values, which read as huge unsigned ones).
bool has_png_predictor(const FilterParams& params) {
  auto predictor = int_param(params, "Predictor");
  return predictor && static_cast<std::uint64_t>(*predictor) >= 10;
}

std::vector<std::uint8_t> apply_predictor(std::vector<std::uint8_t> data,
                                          const FilterParams& params) {
  if (!has_png_predictor(params)) return data;
  return apply_png_predictor(std::move(data), int_param(params, "Colors").value_or(1),
                             int_param(params, "BitsPerComponent").value_or(8),
                             int_param(params, "Columns").value_or(1));
}

}  // namespace

Result<std::vector<std::uint8_t>> PDFDocument::decode_stream(const PDFStream& stream) const {
  return decode_stream_with_objid(stream, stream.objid.value_or(0),
                                  static_cast<std::uint16_t>(stream.genno.value_or(0)));
}

Result<std::vector<std::uint8_t>> PDFDocument::decode_stream_with_objid(const PDFStream& stream,
                                                                        std::uint32_t objid,
                                                                        std::uint16_t genno) const {
  // A stream without an object number (an inline image, a stream built by a caller) holds
  // bytes that were never encrypted on their own, so it is never decrypted.
  bool has_objid = stream.objid.has_value() || objid != 0;
  if (security_handler_ && !stream.rawdata_decrypted && has_objid) {
    auto plain = security_handler_->decrypt_stream(objid, genno, stream.get_rawdata(), stream.attrs);
    return apply_filters(plain, stream);
  }
  return apply_filters(stream.get_rawdata(), stream);
}

Result<std::vector<std::uint8_t>> PDFDocument::apply_filters(std::span<const std::uint8_t> data,
                                                             const PDFStream& stream) const {
  const PDFObject* filter_obj = stream.attrs.get("Filter");
  if (filter_obj == nullptr) return std::vector<std::uint8_t>(data.begin(), data.end());
  std::vector<SharedObject> hold;
  const PDFObject* filters = view_of(*this, filter_obj, hold);
  const PDFObject* parms = view_of(*this, stream.attrs.get("DecodeParms"), hold);

  std::vector<std::string_view> names;
  if (const std::string* name = filters->if_name()) {
    names.push_back(*name);
  } else if (const PDFArray* arr = filters->if_array()) {
    for (const PDFObject& e : *arr) {
      const PDFObject* item = view_of(*this, &e, hold);
      const std::string* name = item->if_name();
      if (name == nullptr) break;  // an unusable element ends what can be decoded
      names.push_back(*name);
    }
  }
  // The parameters of filter i: element i of an array, or the dictionary itself for the first.
  auto params_for = [&](std::size_t i) -> FilterParams {
    const PDFDict* d = nullptr;
    if (parms == nullptr) {
    } else if (const PDFDict* pd = parms->if_dict()) {
      d = i == 0 ? pd : nullptr;
    } else if (const PDFArray* a = parms->if_array(); a != nullptr && i < a->size()) {
      d = view_of(*this, &(*a)[i], hold)->if_dict();
    }
    return FilterParams{*this, d, hold};
  };

  // The bytes so far: the input until a stage has decoded it, then each stage's output, which
  // replaces (and so frees) the one before as soon as it is complete.
  std::vector<std::uint8_t> out;
  bool decoded = false;
  auto current = [&]() -> std::span<const std::uint8_t> { return decoded ? std::span(out) : data; };
  auto result = [&]() -> std::vector<std::uint8_t> {
    return decoded ? std::move(out) : std::vector<std::uint8_t>(data.begin(), data.end());
  };

  for (std::size_t i = 0; i < names.size(); ++i) {
    const FilterParams params = params_for(i);
    FilterKind kind = filter_kind(names[i]);
    switch (kind) {
      case FilterKind::Flate: {
        // Inflates in a row, without a predictor between them, stream into one another.
        std::size_t last = i;
        while (last + 1 < names.size() && filter_kind(names[last + 1]) == FilterKind::Flate &&
               !has_png_predictor(params_for(last)))
          ++last;
        std::vector<std::uint8_t> next =
            flate_decode_chain(current(), last - i + 1, limits::kMaxDecodedStreamBytes);
        out = apply_predictor(std::move(next), params_for(last));
        decoded = true;
        i = last;
        break;
      }
      case FilterKind::Crypt: {
        // Only the identity crypt filter is a no-op; a named one needs the security handler.
        const PDFObject* name =
            params.dict ? view_of(*this, params.dict->get("Name"), hold) : nullptr;
        if (name != nullptr && !(name->if_name() && *name->if_name() == "Identity")) return result();
        break;
      }
      case FilterKind::LZW:
      case FilterKind::ASCII85:
      case FilterKind::ASCIIHex:
      case FilterKind::RunLength: {
        SimpleFilter f = kind == FilterKind::LZW       ? SimpleFilter::LZW
                         : kind == FilterKind::ASCII85 ? SimpleFilter::ASCII85
                         : kind == FilterKind::ASCIIHex ? SimpleFilter::ASCIIHex
                                                        : SimpleFilter::RunLength;
        auto early = int_param(params, "EarlyChange").value_or(1);
        auto next = decode_simple_filter(f, current(), early != 0 ? 1 : 0);
        if (!next) return result();
        out = std::move(*next);
        decoded = true;
        if (kind == FilterKind::LZW) out = apply_predictor(std::move(out), params);
        break;
      }
      case FilterKind::Other:
        return result();
    }
  }
  return result();
}

}  // namespace quarnel
