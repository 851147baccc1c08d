#include "output_codec.hpp"

#include <string_view>
#include <utility>

#include "binding.hpp"
#include "converter/markup.hpp"

namespace quarnel::python {

namespace {

// Python's codec names (codecs.lookup(name).name, which folds the aliases) with the registered
// name of the same character set: the name XML parsers, browsers and other languages' libraries
// know it by. A codec missing here is declared by Python's name.
constexpr std::pair<std::string_view, std::string_view> kRegisteredNames[] = {
    {"ascii", "US-ASCII"},
    {"big5", "Big5"},
    {"big5hkscs", "Big5-HKSCS"},
    {"charmap", "ISO-8859-1"},  // without a table, Python's charmap codec is Latin-1
    {"cp037", "IBM037"},
    {"cp1026", "IBM1026"},
    {"cp1140", "IBM01140"},
    {"cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"cp273", "IBM273"},
    {"cp424", "IBM424"},
    {"cp437", "IBM437"},
    {"cp500", "IBM500"},
    {"cp775", "IBM775"},
    {"cp850", "IBM850"},
    {"cp852", "IBM852"},
    {"cp855", "IBM855"},
    {"cp857", "IBM857"},
    {"cp858", "IBM00858"},
    {"cp860", "IBM860"},
    {"cp861", "IBM861"},
    {"cp862", "IBM862"},
    {"cp863", "IBM863"},
    {"cp864", "IBM864"},
    {"cp865", "IBM865"},
    {"cp866", "IBM866"},
    {"cp869", "IBM869"},
    {"cp874", "windows-874"},
    {"cp932", "Windows-31J"},
    {"euc_jp", "EUC-JP"},
    {"euc_kr", "EUC-KR"},
    {"gb18030", "GB18030"},
    {"gb2312", "GB2312"},
    {"gbk", "GBK"},
    {"hp-roman8", "hp-roman8"},
    {"hz", "HZ-GB-2312"},
    {"iso2022_jp", "ISO-2022-JP"},
    {"iso2022_jp_2", "ISO-2022-JP-2"},
    {"iso2022_kr", "ISO-2022-KR"},
    {"iso8859-1", "ISO-8859-1"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso8859-9", "ISO-8859-9"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso8859-16", "ISO-8859-16"},
    {"koi8-r", "KOI8-R"},
    {"koi8-u", "KOI8-U"},
    {"kz1048", "KZ-1048"},
    {"mac-roman", "macintosh"},
    {"ptcp154", "PTCP154"},
    {"shift_jis", "Shift_JIS"},
    {"tis-620", "TIS-620"},
    {"utf-7", "UTF-7"},
    {"utf-16", "UTF-16"},
    {"utf-32", "UTF-32"},
};

// Text codecs that write no character set: escape forms that spell characters out in ASCII
// (a line feed as backslash and "n"), domain-name forms, and the codec that refuses everything.
// A document cannot declare them, and a reader would take their bytes for other text.
constexpr std::string_view kNotCharacterSets[] = {"unicode-escape", "raw-unicode-escape", "idna",
                                                  "punycode", "undefined"};

// The byte-order-specific UTF-16 and UTF-32 forms with the name of their encoding form: written
// with a byte-order mark and declared by the form's name, as XML wants a UTF-16 document to
// start and as a browser finds the byte order (a declaration inside UTF-16 bytes cannot tell
// it, and a mark before a UTF-16LE label would count as text).
constexpr std::pair<std::string_view, std::string_view> kByteOrderForms[] = {
    {"utf-16-le", "UTF-16"},
    {"utf-16-be", "UTF-16"},
    {"utf-32-le", "UTF-32"},
    {"utf-32-be", "UTF-32"},
};

constexpr std::string_view kBomUtf8 = "\xEF\xBB\xBF";

template <typename Table>
std::string_view find_name(const Table& table, std::string_view key) {
  for (const auto& [python, registered] : table) {
    if (python == key) return registered;
  }
  return {};
}

bool is_utf8_spelling(std::string_view name) {
  return name.size() == 5 && (name[0] | 0x20) == 'u' && (name[1] | 0x20) == 't' &&
         (name[2] | 0x20) == 'f' && name[3] == '-' && name[4] == '8';
}

}  // namespace

void OutputCodec::start(PyWriter& w) const {
  w.set_encoder(encoder);
  if (!bom.empty()) w.write_all(bom);
}

OutputCodec output_codec(const std::string& name) {
  if (name.empty()) return {name, py::none(), {}};
  py::object info = py::module_::import("codecs").attr("lookup")(name);  // LookupError
  if (!py::getattr(info, "_is_text_encoding", py::bool_(true)).cast<bool>()) {
    PyErr_Format(PyExc_LookupError,
                 "'%s' is not a text encoding; use codecs.encode() to handle arbitrary codecs",
                 name.c_str());
    throw py::error_already_set();
  }
  std::string canonical = py::str(info.attr("name"));
  for (std::string_view refused : kNotCharacterSets) {
    if (canonical == refused) {
      raise_value_error("codec '" + name + "' writes no character set that markup can declare; " +
                        "use a character set such as 'utf-8'");
    }
  }
  if (canonical == "utf-8") {
    // Readers know UTF-8 by that name; Python's other spellings ("utf8", "u8", "cp65001") are
    // declared as it.
    return {is_utf8_spelling(name) ? name : std::string("utf-8"), py::none(), {}};
  }
  if (canonical == "utf-8-sig") {
    // UTF-8 after its byte-order mark: the UTF-8 output with the mark before it.
    return {"utf-8", py::none(), std::string(kBomUtf8)};
  }
  std::string declared;
  std::string bom;
  if (std::string_view form = find_name(kByteOrderForms, canonical); !form.empty()) {
    declared = form;
    bom = kBomUtf8;
  } else if (std::string_view registered = find_name(kRegisteredNames, canonical);
             !registered.empty()) {
    declared = registered;
  } else {
    declared = canonical;
  }
  // A codec registered under a name the markup cannot carry is left undeclared, in UTF-8.
  if (!is_encoding_name(declared)) return {"", py::none(), {}};
  py::object factory = info.attr("incrementalencoder");
  if (factory.is_none()) {
    PyErr_Format(PyExc_LookupError, "'%s' has no incremental encoder", name.c_str());
    throw py::error_already_set();
  }
  return {std::move(declared), factory(py::str("xmlcharrefreplace")), std::move(bom)};
}

}  // namespace quarnel::python
