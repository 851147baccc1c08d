// Small hostile files built in memory, each sized by one count the file controls. Shared by the
// hostile-input tests (which count the work they cause) and bench/hostile_bench.cpp (which
// prints their time and peak memory at growing sizes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

namespace quarnel::hostile {

// A PDF written object by object, with a classic cross-reference table when finished.
class ShapeWriter {
 public:
  ShapeWriter& obj(std::uint32_t n, const std::string& body) {
    offsets_[n] = out_.size();
    out_ += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
    return *this;
  }
  ShapeWriter& stream(std::uint32_t n, const std::string& entries, const std::string& data) {
    return obj(n, "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
                      data + "\nendstream");
  }
  std::string finish() {
    const std::size_t xref = out_.size();
    const std::uint32_t size = offsets_.empty() ? 1 : offsets_.rbegin()->first + 1;
    out_ += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
    for (std::uint32_t i = 1; i < size; ++i) {
      char line[32];
      auto it = offsets_.find(i);
      std::snprintf(line, sizeof line, "%010zu %05d %c \n", it == offsets_.end() ? 0 : it->second,
                    0, it == offsets_.end() ? 'f' : 'n');
      out_ += line;
    }
    out_ += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" +
            std::to_string(xref) + "\n%%EOF\n";
    return out_;
  }

 private:
  std::string out_ = "%PDF-1.7\n";
  std::map<std::uint32_t, std::size_t> offsets_;
};

// One page (objects 1 to 3) whose content is object 4 and whose resources are `resources`.
inline ShapeWriter one_page(const std::string& content, const std::string& resources = "<< >>",
                            const std::string& mediabox = "[0 0 612 792]") {
  ShapeWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  w.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox " + mediabox + " /Contents 4 0 R /Resources " +
               resources + " >>");
  w.stream(4, "", content);
  return w;
}

// `BT`, n spaces, then an opener that never closes ('(' or '<').
inline std::string unclosed_opener_content(std::size_t n, char opener) {
  return "BT" + std::string(n, ' ') + opener;
}
inline std::string unclosed_opener_pdf(std::size_t n, char opener) {
  return one_page(unclosed_opener_content(n, opener)).finish();
}

// A damaged file of n stream headers, none followed by "endstream", and nothing else: no
// cross-reference table and no catalog, so opening rebuilds and reads every object looking for
// one.
inline std::string endstream_less_pdf(std::size_t n) {
  std::string out = "%PDF-1.7\n";
  for (std::size_t k = 0; k < n; ++k) out += std::to_string(k + 1) + " 0 obj<<>>stream\n";
  return out;
}

// A ToUnicode map of n one-code ranges that miss the shown code, then one range that hits it;
// `shown` characters of that code are shown. Every lookup would scan all n ranges.
inline std::string tounicode_ranges_pdf(std::size_t n, std::size_t shown) {
  std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                     "1 begincodespacerange <00> <FF> endcodespacerange\n";
  cmap += std::to_string(n + 1) + " beginbfrange\n";
  for (std::size_t i = 0; i < n; ++i) cmap += "<01> <01> <0042>\n";
  cmap += "<00> <FF> <0000>\nendbfrange\nendcmap CMapName currentdict /CMap defineresource pop "
          "end end\n";
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) text += "(A) Tj ";
  ShapeWriter w = one_page("BT /F1 12 Tf 72 700 Td " + text + "ET",
                           "<< /Font << /F1 5 0 R >> >>");
  w.obj(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>");
  w.stream(6, "", cmap);
  return w.finish();
}

// A form run n times whose content is n `Do`s of a name that is not among its XObjects.
inline std::string missing_xobject_pdf(std::size_t n) {
  std::string page, form;
  for (std::size_t i = 0; i < n; ++i) page += "/F Do\n";
  for (std::size_t i = 0; i < n; ++i) form += "/Missing Do\n";
  ShapeWriter w = one_page(page, "<< /XObject << /F 5 0 R >> >>");
  w.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]", form);
  return w.finish();
}

// A ruled grid of n vertical and n horizontal lines 4 units apart (further than the snapping
// tolerance), every pair crossing: n * n intersections. The page is as large as the grid.
inline std::size_t ruled_grid_extent(std::size_t n) { return 4 * n + 12; }
inline std::string ruled_grid_pdf(std::size_t n) {
  std::string content;
  const std::string far = std::to_string(4 * n + 2);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string at = std::to_string(6 + 4 * i);
    content += at + " 6 m " + at + " " + far + " l S\n6 " + at + " m " + far + " " + at + " l S\n";
  }
  const std::string side = std::to_string(ruled_grid_extent(n));
  return one_page(content, "<< >>", "[0 0 " + side + " " + side + "]").finish();
}

// zlib data of `bytes`.
inline std::string deflate_bytes(const std::string& bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size,
            reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9);
  out.resize(size);
  return out;
}

// zlib data of `n` bytes of `c`, made without holding or compressing the n bytes: one
// mebibyte compressed once as self-contained blocks and repeated, then a final empty block and
// the checksum of the whole.
inline std::string deflate_repeated(char c, std::size_t n) {
  const std::size_t mib = std::size_t{1} << 20;
  auto raw_blocks = [c](std::size_t len) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    const std::string in(len, c);
    std::string out(deflateBound(&zs, static_cast<uLong>(len)) + 64, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(len);
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FULL_FLUSH);
    out.resize(out.size() - zs.avail_out);
    deflateEnd(&zs);
    return out;
  };
  const std::string block = raw_blocks(mib);
  std::string out = "\x78\xDA";
  const std::string one(mib, c);
  const uLong adler_mib = adler32(1, reinterpret_cast<const Bytef*>(one.data()), static_cast<uInt>(mib));
  uLong adler = adler32(0, nullptr, 0);
  for (std::size_t k = 0; k < n / mib; ++k) {
    out += block;
    adler = adler32_combine(adler, adler_mib, static_cast<z_off_t>(mib));
  }
  if (const std::size_t rest = n % mib; rest > 0) {
    out += raw_blocks(rest);
    adler = adler32(adler, reinterpret_cast<const Bytef*>(one.data()), static_cast<uInt>(rest));
  }
  out += std::string("\x03\x00", 2);  // the final block: fixed codes, end of block at once
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((adler >> shift) & 0xFF);
  return out;
}

// `pages` pages sharing one content stream under [/FlateDecode /FlateDecode] that decodes to
// `decoded` spaces (a 1 GiB stream is a file of 2 KB).
inline std::string flate_bomb_pdf(std::size_t decoded, std::size_t pages = 1) {
  const std::string once = deflate_repeated(' ', decoded);
  const std::string twice = deflate_bytes(once);
  ShapeWriter w;
  w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < pages; ++i) kids += std::to_string(4 + i) + " 0 R ";
  w.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  w.stream(3, "/Filter [/FlateDecode /FlateDecode]", twice);
  for (std::size_t i = 0; i < pages; ++i)
    w.obj(static_cast<std::uint32_t>(4 + i),
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>");
  return w.finish();
}

// A form whose resources name `fonts` fonts, one of them used, run n times.
inline std::string form_fonts_pdf(std::size_t n, std::size_t fonts = 4096) {
  std::string page, names;
  for (std::size_t i = 0; i < n; ++i) page += "/F Do\n";
  for (std::size_t i = 0; i < fonts; ++i)
    names += " /F" + std::to_string(i) + " << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  ShapeWriter w = one_page(page, "<< /XObject << /F 5 0 R >> >>");
  w.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /Font <<" + names +
                  " >> >>",
           "BT /F0 12 Tf 10 10 Td (a) Tj ET");
  return w.finish();
}

// A page whose resources name n fonts, one of them used.
inline std::string many_fonts_pdf(std::size_t n) {
  std::string fonts = "<< /Font <<";
  for (std::size_t i = 0; i < n; ++i)
    fonts += " /F" + std::to_string(i) + " << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  fonts += " >> >>";
  return one_page("BT /F0 12 Tf 72 700 Td (a) Tj ET", fonts).finish();
}

}  // namespace quarnel::hostile
