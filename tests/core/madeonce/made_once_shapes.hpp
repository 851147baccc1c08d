// Small files built in memory, one for each way a value a structure is made from (an encoding, a
// width table or run, a text map, a tint function, a colour space, a marked-content property
// list) can be written and named, each with how many distinct places in the file that value is
// written at: the number of times each structure may be made from the file, once per document.
// Shared by the counting test (tests/core/madeonce) and by the benchmark that times every road
// over the same table (bench/made_once_bench.py writes the same rows in Python).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostile/hostile_shapes.hpp"
#include "limits.hpp"
#include "utils/made_counts.hpp"

namespace quarnel::madeonce {

using Made = std::map<MadeKind, std::uint64_t>;

inline std::string kind_name(MadeKind kind) {
  switch (kind) {
    case MadeKind::Encoding: return "Encoding";
    case MadeKind::WidthTable: return "WidthTable";
    case MadeKind::WidthRun: return "WidthRun";
    case MadeKind::TextMap: return "TextMap";
    case MadeKind::Font: return "Font";
    case MadeKind::Function: return "Function";
    case MadeKind::ColorSpace: return "ColorSpace";
    case MadeKind::PropertyList: return "PropertyList";
    case MadeKind::Object: return "Object";
    case MadeKind::Differences: return "Differences";
    case MadeKind::ObjectStream: return "ObjectStream";
    case MadeKind::StreamObject: return "StreamObject";
    case MadeKind::ChainStep: return "ChainStep";
    case MadeKind::ObjectStreamInflatedByte: return "ObjectStreamInflatedByte";
    case MadeKind::ObjectStreamHeaderEntry: return "ObjectStreamHeaderEntry";
    case MadeKind::PageHandOff: return "PageHandOff";
    case MadeKind::StreamReceiverSleep: return "StreamReceiverSleep";
    default: return "kind " + std::to_string(static_cast<int>(kind));
  }
}

struct Shape {
  std::string name;
  std::string pdf;
  // Every kind of structure the file's values make and how many distinct sources each has; a
  // kind not listed has none.
  Made made;
  // Fonts: at most one a page and resource name that selects it.
  std::uint64_t max_fonts = 0;
  std::string text;  // what the text road shows (once at least)
  // The structures are made when images are exported (tint functions, colour spaces); the other
  // roads may make them too, but never more often.
  bool images_road = false;
  // Past what the caches keep of values nobody holds: how many more times each kind may be made
  // than it has sources, because so many uses came after their value had left the recent set
  // (no page in flight held it, and more distinct values were used since than the set keeps).
  Made remade_at_most = {};
};

// How many of `uses` (page, value) in order may make their value again: those whose value no
// earlier use on the same page holds and that came after `recent` or more distinct values were
// used since the value's last use. Uses that stay in the recent set or in use never may.
inline std::uint64_t uses_past_recent(const std::vector<std::pair<std::size_t, std::size_t>>& uses,
                                      std::size_t recent) {
  // Latest use of each value marked in a Fenwick tree over positions: the distinct values used
  // between two positions are the marks between them.
  std::vector<std::int64_t> tree(uses.size() + 1, 0);
  auto add = [&](std::size_t pos, std::int64_t v) {
    for (std::size_t i = pos + 1; i < tree.size(); i += i & (~i + 1)) tree[i] += v;
  };
  auto before = [&](std::size_t pos) {  // marks at positions < pos
    std::int64_t n = 0;
    for (std::size_t i = pos; i > 0; i -= i & (~i + 1)) n += tree[i];
    return n;
  };
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> last;  // value -> (position, page)
  std::uint64_t past = 0;
  for (std::size_t i = 0; i < uses.size(); ++i) {
    const auto [page, value] = uses[i];
    if (auto it = last.find(value); it != last.end()) {
      const auto [at, on_page] = it->second;
      const auto since = static_cast<std::size_t>(before(i) - before(at + 1));
      if (on_page != page && since + 1 > recent) ++past;
      add(at, -1);
    }
    add(i, 1);
    last[value] = {i, page};
  }
  return past;
}

inline std::string ref(std::uint32_t n) { return std::to_string(n) + " 0 R"; }

// Objects numbered from 3 in the order added (1 is the catalog, 2 the page tree); pages last.
class Doc {
 public:
  std::uint32_t add(std::string body) {
    bodies_.push_back(std::move(body));
    return static_cast<std::uint32_t>(bodies_.size() + 2);
  }
  std::uint32_t add_stream(const std::string& entries, const std::string& data) {
    return add("<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
               data + "\nendstream");
  }
  // `resources` written in the page (a dictionary, or a reference).
  void page(std::string resources, std::string content) {
    pages_.push_back({std::move(resources), std::move(content)});
  }
  // A value made once and shared by every caller that names it by `what`.
  std::uint32_t shared(const std::string& what, const std::function<std::uint32_t()>& make) {
    auto it = shared_.find(what);
    if (it != shared_.end()) return it->second;
    const std::uint32_t n = make();
    shared_.emplace(what, n);
    return n;
  }
  std::string finish() {
    hostile::ShapeWriter w;
    w.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::uint32_t n = static_cast<std::uint32_t>(bodies_.size() + 3);
    std::string kids;
    for (std::size_t i = 0; i < pages_.size(); ++i) kids += ref(n + 2 * i) + " ";
    w.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages_.size()) + " >>");
    for (std::size_t i = 0; i < bodies_.size(); ++i) w.obj(static_cast<std::uint32_t>(i + 3), bodies_[i]);
    for (const auto& [resources, content] : pages_) {
      w.obj(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources +
                   " /Contents " + ref(n + 1) + " >>");
      w.stream(n + 1, "", content);
      n += 2;
    }
    return w.finish();
  }

 private:
  std::vector<std::string> bodies_;
  std::vector<std::pair<std::string, std::string>> pages_;
  std::map<std::string, std::uint32_t> shared_;
};

// ---- fonts

// A ToUnicode map giving "Z" for code 0x41 (`bytes` long codes).
inline std::string to_unicode_map(int bytes) {
  const std::string lo = bytes == 1 ? "<00>" : "<0000>", hi = bytes == 1 ? "<FF>" : "<FFFF>";
  const std::string code = bytes == 1 ? "<41>" : "<0041>";
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange " +
         lo + " " + hi + " endcodespacerange\n1 beginbfchar " + code +
         " <005A> endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

// How one kind of font value is written: the font dictionary (written in place wherever the
// naming puts it), the structures made once for each place the font is written at, and those
// made once whatever names them (the values the dictionary names by reference).
struct FontKind {
  const char* name;
  std::function<std::string(Doc&)> font;
  Made per_font;
  Made shared;
  const char* shown;  // the string operand that shows one character
  const char* text;
  // For the naming by array items: the dictionary whose one array names a shared value by
  // `items` items; nullptr when this kind has no such array.
  std::function<std::string(Doc&, std::size_t items)> font_items = nullptr;
};

inline std::string type0(Doc& d, const std::string& w) {
  const std::uint32_t tu = d.shared("tu2", [&] { return d.add_stream("", to_unicode_map(2)); });
  return "<< /Type /Font /Subtype /Type0 /BaseFont /Shape /Encoding /Identity-H /ToUnicode " +
         ref(tu) +
         " /DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Shape "
         "/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /W " +
         w + " >>] >>";
}

inline std::string type3(Doc& d, const std::string& encoding, const std::string& widths) {
  const std::uint32_t glyph =
      d.shared("glyph", [&] { return d.add_stream("", "1000 0 0 0 750 750 d1 0 0 750 750 re f"); });
  return "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 "
         "0 0] /CharProcs << /a " +
         ref(glyph) + " >> /Encoding " + encoding + " /FirstChar 65 /LastChar 65 /Widths " +
         widths + " >>";
}

inline std::vector<FontKind> font_kinds() {
  using K = MadeKind;
  const char* helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica ";
  std::vector<FontKind> kinds;
  kinds.push_back({"encoding-differences-ref",
                   [=](Doc& d) {
                     const auto diff = d.shared("diff", [&] { return d.add("[65 /b]"); });
                     return std::string(helvetica) +
                            "/Encoding << /BaseEncoding /WinAnsiEncoding /Differences " +
                            ref(diff) + " >> >>";
                   },
                   {{K::Encoding, 1}}, {{K::Differences, 1}}, "(A)", "b"});
  kinds.push_back({"encoding-ref",
                   [=](Doc& d) {
                     const auto enc = d.shared("enc", [&] {
                       return d.add("<< /Type /Encoding /Differences [65 /b] >>");
                     });
                     return std::string(helvetica) + "/Encoding " + ref(enc) + " >>";
                   },
                   {}, {{K::Encoding, 1}, {K::Differences, 1}}, "(A)", "b"});
  kinds.push_back({"widths-ref",
                   [](Doc& d) {
                     const auto w = d.shared("widths", [&] { return d.add("[600]"); });
                     return "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 65 "
                            "/LastChar 65 /Widths " + ref(w) + " >>";
                   },
                   {}, {{K::WidthTable, 1}}, "(A)", "A"});
  kinds.push_back({"widths-in-place",
                   [=](Doc&) {
                     return std::string(helvetica) + "/FirstChar 65 /LastChar 65 /Widths [600] >>";
                   },
                   {{K::WidthTable, 1}}, {}, "(A)", "A"});
  kinds.push_back({"cid-w-in-place", [](Doc& d) { return type0(d, "[65 [500]]"); },
                   {{K::WidthTable, 1}}, {{K::TextMap, 1}}, "<0041>", "Z"});
  kinds.push_back({"cid-w-ref",
                   [](Doc& d) {
                     return type0(d, ref(d.shared("w", [&] { return d.add("[65 [500]]"); })));
                   },
                   {}, {{K::WidthTable, 1}, {K::TextMap, 1}}, "<0041>", "Z"});
  kinds.push_back(
      {"cid-w-run",
       [](Doc& d) {
         return type0(d, "[65 " + ref(d.shared("run", [&] { return d.add("[500]"); })) + "]");
       },
       {{K::WidthTable, 1}}, {{K::WidthRun, 1}, {K::TextMap, 1}}, "<0041>", "Z",
       [](Doc& d, std::size_t items) {
         const auto run = d.shared("run", [&] { return d.add("[500]"); });
         std::string w = "[";
         for (std::size_t i = 0; i < items; ++i) w += std::to_string(65 + i) + " " + ref(run) + " ";
         return type0(d, w + "]");
       }});
  kinds.push_back({"tounicode",
                   [=](Doc& d) {
                     const auto tu =
                         d.shared("tu1", [&] { return d.add_stream("", to_unicode_map(1)); });
                     return std::string(helvetica) + "/ToUnicode " + ref(tu) + " >>";
                   },
                   {}, {{K::TextMap, 1}}, "(A)", "Z"});
  kinds.push_back({"type3-in-place",
                   [](Doc& d) {
                     return type3(d, "<< /Type /Encoding /Differences [65 /a] >>", "[1000]");
                   },
                   {{K::Encoding, 1}, {K::Differences, 1}, {K::WidthTable, 1}}, {}, "(A)", "a"});
  kinds.push_back({"type3-ref",
                   [](Doc& d) {
                     const auto enc = d.shared("enc3", [&] {
                       return d.add("<< /Type /Encoding /Differences [65 /a] >>");
                     });
                     const auto w = d.shared("w3", [&] { return d.add("[1000]"); });
                     return type3(d, ref(enc), ref(w));
                   },
                   {}, {{K::Encoding, 1}, {K::Differences, 1}, {K::WidthTable, 1}}, "(A)", "a"});
  return kinds;
}

inline Made expected(const Made& per_place, std::uint64_t places, const Made& shared) {
  Made out = shared;
  for (const auto& [kind, n] : per_place) out[kind] += n * places;
  return out;
}

inline std::string shows(const std::string& name, const char* shown) {
  return "/" + name + " 12 Tf " + shown + " Tj ";
}

// The ways of naming a font; `n` is how many names, pages, objects or items.
inline std::vector<Shape> font_shapes(std::size_t n) {
  std::vector<Shape> out;
  const std::string N = std::to_string(n);
  for (const FontKind& k : font_kinds()) {
    auto shape = [&](const std::string& naming, Doc& d, std::uint64_t places,
                     std::uint64_t max_fonts) {
      out.push_back({std::string(k.name) + "/" + naming, d.finish(),
                     expected(k.per_font, places, k.shared), max_fonts, k.text, false});
    };
    {  // one resource name
      Doc d;
      const auto f = d.add(k.font(d));
      d.page("<< /Font << /F0 " + ref(f) + " >> >>", "BT 72 700 Td " + shows("F0", k.shown) + "ET");
      shape("one-name", d, 1, 1);
    }
    {  // n resource names of one font object
      Doc d;
      const auto f = d.add(k.font(d));
      std::string names, content = "BT 72 700 Td ";
      for (std::size_t i = 0; i < n; ++i) {
        names += "/F" + std::to_string(i) + " " + ref(f) + " ";
        content += shows("F" + std::to_string(i), k.shown);
      }
      d.page("<< /Font << " + names + ">> >>", content + "ET");
      shape(N + "-names", d, 1, n);
    }
    // n pages through one /Font dictionary, naming the font by reference or holding it in place
    for (bool in_place : {false, true}) {
      Doc d;
      const std::string font = in_place ? k.font(d) : ref(d.add(k.font(d)));
      const auto fonts = d.add("<< /F0 " + font + " >>");
      for (std::size_t i = 0; i < n; ++i)
        d.page("<< /Font " + ref(fonts) + " >>", "BT 72 700 Td " + shows("F0", k.shown) + "ET");
      shape(N + (in_place ? "-pages-font-in-place" : "-pages"), d, 1, n);
    }
    {  // n distinct font objects sharing what they name by reference
      Doc d;
      std::string names, content = "BT 72 700 Td ";
      for (std::size_t i = 0; i < n; ++i) {
        names += "/F" + std::to_string(i) + " " + ref(d.add(k.font(d))) + " ";
        content += shows("F" + std::to_string(i), k.shown);
      }
      d.page("<< /Font << " + names + ">> >>", content + "ET");
      shape(N + "-distinct-fonts", d, n, n);
    }
    // a form run under n names of one page, or on n pages through one /Resources dictionary
    for (bool pages : {false, true}) {
      Doc d;
      const auto f = d.add(k.font(d));
      const auto form = d.add_stream(
          "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F0 " +
              ref(f) + " >> >>",
          "BT 72 700 Td " + shows("F0", k.shown) + "ET");
      if (pages) {
        const auto res = d.add("<< /XObject << /X0 " + ref(form) + " >> >>");
        for (std::size_t i = 0; i < n; ++i) d.page(ref(res), "/X0 Do");
      } else {
        std::string names, content;
        for (std::size_t i = 0; i < n; ++i) {
          names += "/X" + std::to_string(i) + " " + ref(form) + " ";
          content += "/X" + std::to_string(i) + " Do ";
        }
        d.page("<< /XObject << " + names + ">> >>", content);
      }
      shape(N + (pages ? "-pages-form" : "-names-form"), d, 1, pages ? n : 1);
    }
    if (k.font_items) {  // n items of one array name one value
      Doc d;
      const auto f = d.add(k.font_items(d, n));
      d.page("<< /Font << /F0 " + ref(f) + " >> >>", "BT 72 700 Td " + shows("F0", k.shown) + "ET");
      shape(N + "-items", d, 1, 1);
    }
  }
  return out;
}

// ---- images with a tint function

// A sampled function of `samples` one-byte outputs in three components (black to white), under
// Flate.
inline std::uint32_t sampled_function(Doc& d, std::size_t samples = 2) {
  const std::string data =
      samples <= 2 ? std::string("\x00\x00\x00\xff\xff\xff", 6)
                   : hostile::deflate_repeated('\x80', samples * 3);
  return d.add_stream("/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [" +
                          std::to_string(samples) + "] /BitsPerSample 8" +
                          (samples <= 2 ? "" : " /Filter /FlateDecode"),
                      data);
}

// A stitching function of `parts` parts, each the one sampled function.
inline std::string stitching(std::uint32_t sampled, std::size_t parts) {
  std::string fns, bounds, encode;
  for (std::size_t i = 0; i < parts; ++i) {
    fns += ref(sampled) + " ";
    encode += "0 1 ";
    if (i > 0) bounds += std::to_string(static_cast<double>(i) / static_cast<double>(parts)) + " ";
  }
  return "<< /FunctionType 3 /Domain [0 1] /Functions [" + fns + "] /Bounds [" + bounds +
         "] /Encode [" + encode + "] >>";
}

struct ImageKind {
  const char* name;
  // The image's /ColorSpace value; `parts`: how many items of the stitching function's array
  // name the sampled function.
  std::function<std::string(Doc&, std::size_t parts)> color_space;
  Made per_image;
  Made shared;
};

inline std::vector<ImageKind> image_kinds() {
  using K = MadeKind;
  auto sep = [](const std::string& fn) { return "[/Separation /Spot /DeviceRGB " + fn + "]"; };
  std::vector<ImageKind> kinds;
  kinds.push_back({"tint-ref",
                   [=](Doc& d, std::size_t) {
                     return ref(d.shared("cs", [&] { return d.add(sep(ref(sampled_function(d)))); }));
                   },
                   {}, {{K::ColorSpace, 1}, {K::Function, 1}}});
  kinds.push_back({"tint-stitching-in-place",
                   [=](Doc& d, std::size_t parts) {
                     return ref(d.shared("cs", [&] {
                       const auto s = sampled_function(d);
                       return d.add(sep(stitching(s, parts)));
                     }));
                   },
                   {}, {{K::ColorSpace, 1}, {K::Function, 2}}});
  kinds.push_back({"space-in-place",
                   [=](Doc& d, std::size_t) {
                     return sep(ref(d.shared("fn", [&] { return sampled_function(d); })));
                   },
                   {{K::ColorSpace, 1}}, {{K::Function, 1}}});
  return kinds;
}

inline std::string image(Doc& d, const std::string& color_space) {
  return std::to_string(d.add_stream("/Type /XObject /Subtype /Image /Width 1 /Height 1 "
                                     "/BitsPerComponent 8 /ColorSpace " + color_space,
                                     "\x80")) +
         " 0 R";
}

inline std::string draws(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += "q 10 0 0 10 " + std::to_string(10 * (i % 60)) + " " + std::to_string(10 * (i / 60 % 79)) +
           " cm /Im" + std::to_string(i) + " Do Q\n";
  return out;
}

inline std::string image_names(std::size_t n, const std::function<std::string(std::size_t)>& value) {
  std::string names;
  for (std::size_t i = 0; i < n; ++i) names += "/Im" + std::to_string(i) + " " + value(i) + " ";
  return "<< " + names + ">>";
}

inline std::vector<Shape> image_shapes(std::size_t n) {
  std::vector<Shape> out;
  const std::string N = std::to_string(n);
  for (const ImageKind& k : image_kinds()) {
    auto shape = [&](const std::string& naming, Doc& d, std::uint64_t places,
                     const Made& shared) {
      out.push_back({std::string(k.name) + "/" + naming, d.finish(),
                     expected(k.per_image, places, shared), 0, "", true});
    };
    {
      Doc d;
      const std::string im = image(d, k.color_space(d, 1));
      d.page("<< /XObject << /Im0 " + im + " >> >>", draws(1));
      shape("one-name", d, 1, k.shared);
    }
    {
      Doc d;
      const std::string im = image(d, k.color_space(d, 1));
      d.page("<< /XObject " + image_names(n, [&](std::size_t) { return im; }) + " >>", draws(n));
      shape(N + "-names", d, 1, k.shared);
    }
    {
      Doc d;
      const std::string im = image(d, k.color_space(d, 1));
      const auto res = d.add("<< /XObject << /Im0 " + im + " >> >>");
      for (std::size_t i = 0; i < n; ++i) d.page(ref(res), draws(1));
      shape(N + "-pages", d, 1, k.shared);
    }
    {
      Doc d;
      const std::string xobjects =
          image_names(n, [&](std::size_t) { return image(d, k.color_space(d, 1)); });
      d.page("<< /XObject " + xobjects + " >>", draws(n));
      shape(N + "-distinct-images", d, n, k.shared);
    }
  }
  {  // the items of one stitching function's array name one sampled function
    const std::size_t parts = std::min<std::size_t>(n, limits::kMaxFunctionParts);
    Doc d;
    const auto s = sampled_function(d);
    const auto cs = d.add("[/Separation /Spot /DeviceRGB " + stitching(s, parts) + "]");
    d.page("<< /XObject << /Im0 " + image(d, ref(cs)) + " >> >>", draws(1));
    out.push_back({"tint-stitching-in-place/" + std::to_string(parts) + "-items", d.finish(),
                   {{MadeKind::ColorSpace, 1}, {MadeKind::Function, 2}}, 0, "", true});
  }
  return out;
}

// ---- marked-content property lists

inline std::vector<Shape> property_shapes(std::size_t n) {
  using K = MadeKind;
  std::vector<Shape> out;
  const std::string N = std::to_string(n);
  auto marked = [](std::size_t uses) {
    std::string c;
    for (std::size_t i = 0; i < uses; ++i)
      c += "/Span /P" + std::to_string(i) + " BDC BT /F0 12 Tf 72 " + std::to_string(700 - i % 600) +
           " Td (A) Tj ET EMC\n";
    return c;
  };
  auto helvetica = [](Doc& d) {
    return ref(d.shared("font", [&] {
      return d.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    }));
  };
  for (bool in_place : {false, true}) {
    const std::string kind = in_place ? "property-list-in-place" : "property-list-ref";
    auto value = [&](Doc& d) {
      const std::string list = "<< /MCID 0 /Lang (en) >>";
      return in_place ? list : ref(d.shared("list", [&] { return d.add(list); }));
    };
    auto shape = [&](const std::string& naming, Doc& d, std::uint64_t lists,
                     std::uint64_t max_fonts) {
      out.push_back({kind + "/" + naming, d.finish(), {{K::PropertyList, lists}}, max_fonts, "A",
                     false});
    };
    {
      Doc d;
      d.page("<< /Font << /F0 " + helvetica(d) + " >> /Properties << /P0 " + value(d) + " >> >>",
             marked(1));
      shape("one-name", d, 1, 1);
    }
    {  // written in place, each name is a place of its own
      Doc d;
      std::string names;
      for (std::size_t i = 0; i < n; ++i) names += "/P" + std::to_string(i) + " " + value(d) + " ";
      d.page("<< /Font << /F0 " + helvetica(d) + " >> /Properties << " + names + ">> >>", marked(n));
      shape(N + "-names", d, in_place ? n : 1, 1);
    }
    {
      Doc d;
      const auto res = d.add("<< /Font << /F0 " + helvetica(d) + " >> /Properties << /P0 " +
                             value(d) + " >> >>");
      for (std::size_t i = 0; i < n; ++i) d.page(ref(res), marked(1));
      shape(N + "-pages", d, 1, n);
    }
  }
  {  // distinct lists sharing one object they name, which is converted once too
    Doc d;
    const auto data = d.add("[1 2 3]");
    std::string names;
    for (std::size_t i = 0; i < n; ++i)
      names += "/P" + std::to_string(i) + " " +
               ref(d.add("<< /MCID " + std::to_string(i) + " /Data " + ref(data) + " >>")) + " ";
    d.page("<< /Font << /F0 " + helvetica(d) + " >> /Properties << " + names + ">> >>", marked(n));
    out.push_back({"property-list-ref/" + N + "-distinct-lists", d.finish(),
                   {{K::PropertyList, n + 1}}, 1, "A", false});
  }
  return out;
}

// ---- more distinct values than a cache keeps

// `spaces` Separation spaces, each with a sampled tint function of `samples` entries by
// reference, drawn by `images` images each.
inline Shape tint_functions_over_bound(std::size_t spaces, std::size_t samples,
                                       std::size_t images) {
  Doc d;
  std::vector<std::string> spaces_refs;
  for (std::size_t s = 0; s < spaces; ++s)
    spaces_refs.push_back(ref(d.add("[/Separation /Spot" + std::to_string(s) +
                                    " /DeviceRGB " + ref(sampled_function(d, samples)) + "]")));
  const std::size_t n = spaces * images;
  const std::string xobjects = image_names(
      n, [&](std::size_t i) { return image(d, spaces_refs[i % spaces]); });
  d.page("<< /XObject " + xobjects + " >>", draws(n));
  return {"tint-ref/" + std::to_string(spaces) + "-functions-of-" + std::to_string(samples) +
              "-samples",
          d.finish(),
          {{MadeKind::ColorSpace, spaces}, {MadeKind::Function, spaces}},
          0,
          "",
          true};
}

// Distinct arrays of `numbers` widths, each named by the /W of Type0 fonts of their own: page p
// holds a font for each run of `pages[p]`, in that order.
inline Shape width_runs_on_pages(const std::string& name, std::size_t runs, std::size_t numbers,
                                 const std::vector<std::vector<std::size_t>>& pages) {
  Doc d;
  std::string widths = "[";
  for (std::size_t i = 0; i < numbers; ++i) widths += "500 ";
  widths += "]";
  std::vector<std::uint32_t> run_ids;
  for (std::size_t r = 0; r < runs; ++r) run_ids.push_back(d.add(widths));
  std::vector<std::pair<std::size_t, std::size_t>> uses;
  std::uint64_t fonts = 0;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    std::string names, content;
    for (std::size_t f = 0; f < pages[p].size(); ++f) {
      const std::size_t r = pages[p][f];
      const std::string font = "F" + std::to_string(f);
      names += "/" + font + " " + ref(d.add(type0(d, "[65 " + ref(run_ids[r]) + "]"))) + " ";
      content += shows(font, "<0041>");
      uses.emplace_back(p, r);
      ++fonts;
    }
    d.page("<< /Font << " + names + ">> >>", "BT 72 700 Td " + content + "ET");
  }
  Shape shape{name, d.finish(),
              {{MadeKind::WidthTable, fonts}, {MadeKind::WidthRun, runs}, {MadeKind::TextMap, 1}},
              fonts, "Z", false};
  shape.remade_at_most[MadeKind::WidthRun] = uses_past_recent(uses, limits::kMaxRecentFontParts);
  return shape;
}

// `runs` distinct arrays of `numbers` widths, each named by the /W of two Type0 fonts (the
// second half of the fonts name them again, in the same order), on pages of at most 4,000 fonts:
// the second uses come after more runs than the recent set keeps.
inline Shape width_runs_over_bound(std::size_t runs, std::size_t numbers) {
  const std::size_t fonts = 2 * runs, per_page = 4000;
  std::vector<std::vector<std::size_t>> pages;
  for (std::size_t f = 0; f < fonts; ++f) {
    if (f % per_page == 0) pages.emplace_back();
    pages.back().push_back(f % runs);
  }
  return width_runs_on_pages("cid-w-run/" + std::to_string(runs) + "-runs-of-" +
                                 std::to_string(numbers) + "-by-" + std::to_string(fonts) +
                                 "-fonts",
                             runs, numbers, pages);
}

// `runs` (more than the recent set keeps) named on one page, then on the next the last `again`
// of them (still recent: never made again) and the first `again` (long gone: may be).
inline Shape width_runs_recent_and_gone(std::size_t runs, std::size_t again, std::size_t numbers) {
  std::vector<std::vector<std::size_t>> pages(2);
  for (std::size_t r = 0; r < runs; ++r) pages[0].push_back(r);
  for (std::size_t r = runs - again; r < runs; ++r) pages[1].push_back(r);
  for (std::size_t r = 0; r < again; ++r) pages[1].push_back(r);
  return width_runs_on_pages("cid-w-run/" + std::to_string(runs) + "-runs-" +
                                 std::to_string(again) + "-recent-" + std::to_string(again) +
                                 "-gone",
                             runs, numbers, pages);
}

// The whole table at `n` names, pages, objects and items.
inline std::vector<Shape> all_shapes(std::size_t n) {
  std::vector<Shape> out = font_shapes(n);
  for (auto* more : {&image_shapes, &property_shapes})
    for (Shape& s : (*more)(n)) out.push_back(std::move(s));
  return out;
}

// ---- the sizes real and hostile files reach (the benchmark's; too slow for a test)

inline std::string repeated(const std::string& item, std::size_t n) {
  std::string out;
  out.reserve(item.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += item;
  return out;
}

// `fonts` Type1 fonts whose /Encoding is written in place, its /Differences a reference to one
// array of `names` glyph names; `distinct`: each font its own object, else one font object named
// under `fonts` resource names. Pages of at most 4,000 fonts.
inline Shape encoding_differences(std::size_t fonts, std::size_t names, bool distinct) {
  Doc d;
  const auto diff = d.add("[65" + repeated(" /a", names) + "]");
  const std::string body = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << "
                           "/BaseEncoding /WinAnsiEncoding /Differences " + ref(diff) + " >> >>";
  const std::string one = distinct ? "" : ref(d.add(body));
  const std::size_t per_page = 4000;
  std::string entries, content;
  for (std::size_t f = 0; f < fonts; ++f) {
    const std::string name = "F" + std::to_string(f % per_page);
    entries += "/" + name + " " + (distinct ? ref(d.add(body)) : one) + " ";
    content += shows(name, "(A)");
    if ((f + 1) % per_page == 0 || f + 1 == fonts) {
      d.page("<< /Font << " + entries + ">> >>", "BT 72 700 Td " + content + "ET");
      entries.clear();
      content.clear();
    }
  }
  return {"encoding-differences-ref/" + std::to_string(fonts) + (distinct ? "-distinct-fonts" : "-names") +
              "-of-" + std::to_string(names) + "-names",
          d.finish(), {{MadeKind::Encoding, distinct ? fonts : 1}, {MadeKind::Differences, 1}},
          fonts, "a", false};
}

// `arrays` arrays of `numbers` widths, each named by the /W of `fonts_each` Type0 fonts
// (/W [0 R]), the fonts on pages of 2,000.
inline Shape width_runs_shared(std::size_t arrays, std::size_t numbers, std::size_t fonts_each) {
  Doc d;
  std::vector<std::uint32_t> ids;
  for (std::size_t a = 0; a < arrays; ++a) ids.push_back(d.add("[" + repeated("1 ", numbers) + "]"));
  const std::size_t fonts = arrays * fonts_each, per_page = 2000;
  std::string entries, content;
  for (std::size_t f = 0; f < fonts; ++f) {
    const std::string name = "F" + std::to_string(f % per_page);
    entries += "/" + name + " " + ref(d.add(type0(d, "[0 " + ref(ids[f % arrays]) + "]"))) + " ";
    content += shows(name, "<0041>");
    if ((f + 1) % per_page == 0 || f + 1 == fonts) {
      d.page("<< /Font << " + entries + ">> >>", "BT 72 700 Td " + content + "ET");
      entries.clear();
      content.clear();
    }
  }
  return {"cid-w-run/" + std::to_string(arrays) + "-runs-of-" + std::to_string(numbers) + "-by-" +
              std::to_string(fonts) + "-fonts",
          d.finish(),
          {{MadeKind::WidthTable, fonts}, {MadeKind::WidthRun, arrays}, {MadeKind::TextMap, 1}},
          fonts, "Z", false};
}

// `objects` /W objects [0 [`entries` widths]], each the /W of `fonts_each` Type0 fonts.
inline Shape width_objects_shared(std::size_t objects, std::size_t entries, std::size_t fonts_each) {
  Doc d;
  std::vector<std::uint32_t> ids;
  for (std::size_t o = 0; o < objects; ++o)
    ids.push_back(d.add("[0 [" + repeated("1 ", entries) + "]]"));
  const std::size_t fonts = objects * fonts_each;
  std::string names, content;
  for (std::size_t f = 0; f < fonts; ++f) {
    names += "/F" + std::to_string(f) + " " + ref(d.add(type0(d, ref(ids[f % objects])))) + " ";
    content += shows("F" + std::to_string(f), "<0041>");
  }
  d.page("<< /Font << " + names + ">> >>", "BT 72 700 Td " + content + "ET");
  return {"cid-w-ref/" + std::to_string(objects) + "-objects-of-" + std::to_string(entries) +
              "-by-" + std::to_string(fonts) + "-fonts",
          d.finish(), {{MadeKind::WidthTable, objects}, {MadeKind::TextMap, 1}}, fonts, "Z", false};
}

// A Type0 font, its descendant and a /W of `widths` widths written in place in a /Font
// dictionary shared by `pages` pages.
inline Shape type0_in_shared_font_dict(std::size_t widths, std::size_t pages) {
  Doc d;
  const auto fonts = d.add("<< /F0 " + type0(d, "[0 [" + repeated("500 ", widths) + "]]") + " >>");
  for (std::size_t i = 0; i < pages; ++i)
    d.page("<< /Font " + ref(fonts) + " >>", "BT 72 700 Td /F0 12 Tf <0041> Tj ET");
  return {"cid-w-in-place/" + std::to_string(pages) + "-pages-font-in-place-of-" +
              std::to_string(widths) + "-widths",
          d.finish(), {{MadeKind::WidthTable, 1}, {MadeKind::TextMap, 1}}, pages, "Z", false};
}

// `images` distinct 1x1 images in one Separation space by reference, whose tint function is a
// stitching function written in place over a sampled function of 3.9 M samples by reference.
inline Shape tint_stitching_images(std::size_t images) {
  Doc d;
  const auto s = sampled_function(d, 1300000);
  const auto cs = d.add("[/Separation /Spot /DeviceRGB " + stitching(s, 1) + "]");
  const std::string xobjects = image_names(images, [&](std::size_t) { return image(d, ref(cs)); });
  d.page("<< /XObject " + xobjects + " >>", draws(images));
  return {"tint-stitching-in-place/" + std::to_string(images) + "-distinct-images", d.finish(),
          {{MadeKind::ColorSpace, 1}, {MadeKind::Function, 2}}, 0, "", true};
}

// One page that names `lists` property lists, each its own object (`entries` after its /MCID),
// each used once around one character.
inline Shape property_lists_on_one_page(std::size_t lists, const std::string& entries) {
  Doc d;
  const auto font = d.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string names, content = "BT /F0 12 Tf 72 700 Td ";
  for (std::size_t i = 0; i < lists; ++i) {
    const std::string name = "P" + std::to_string(i);
    names += "/" + name + " " + ref(d.add("<< /MCID " + std::to_string(i) + entries + " >>")) + " ";
    content += "/Span /" + name + " BDC (A) Tj EMC ";
  }
  d.page("<< /Font << /F0 " + ref(font) + " >> /Properties << " + names + ">> >>", content + "ET");
  return {"property-list-ref/" + std::to_string(lists) + "-distinct-lists-on-one-page",
          d.finish(), {{MadeKind::PropertyList, lists}}, 1, "A", false};
}

// The shapes at the sizes that made the costs per use visible.
inline std::vector<Shape> large_shapes() {
  std::vector<Shape> out;
  out.push_back(encoding_differences(20000, 50000, false));
  out.push_back(encoding_differences(2000, 50000, false));
  out.push_back(encoding_differences(20000, 50000, true));
  out.push_back(width_runs_shared(200, 65536, 10));
  out.push_back(width_runs_shared(400, 65536, 10));
  out.push_back(width_objects_shared(1, 700000, 20));
  out.push_back(width_runs_shared(100, 65536, 2));
  out.push_back(tint_functions_over_bound(5, 1300000, 200));
  out.push_back(tint_stitching_images(200));
  out.push_back(tint_stitching_images(2000));
  out.push_back(type0_in_shared_font_dict(60000, 200));
  out.push_back(type0_in_shared_font_dict(60000, 2000));
  out.push_back(property_lists_on_one_page(20000, " /Lang (en) /E (x)"));
  out.push_back(property_lists_on_one_page(40000, ""));
  return out;
}

}  // namespace quarnel::madeonce
