/*
 * Translates between the bytes of a keyword, its tag and its variant name. Both text tables are
 * indexed by tag, so their order must match KeywordTag, and a word added to one needs its
 * counterpart in the others. A hash table built from the written forms at compile time leads from
 * a word to its tag, and static assertions stop the build if a word cannot be reached or sits too
 * far from its home slot. Words outside the table become Unknown and take their text along.
 */
#include "parser/keyword.hpp"

#include <array>

namespace quarnel {

namespace {

// clang-format off
// Written forms, indexed by tag.
constexpr std::array<std::string_view, kFixedKeywordCount> kWritten = {
    // Syntax words
    "[", "]", "<<", ">>", "{", "}", "true", "false", "null", "obj", "endobj", "R", "stream",
    "endstream", "xref", "trailer", "startxref",
    // Content-stream operators
    "Q", "q", "cm", "w", "J", "j", "M", "d", "ri", "i", "gs", "m", "l", "c", "v", "y", "h", "re",
    "S", "s", "F", "f", "f*", "B", "B*", "b", "b*", "n", "W", "W*", "BT", "ET", "Tc", "Tw", "Tz",
    "TL", "Tf", "Tr", "Ts", "Td", "TD", "Tm", "T*", "Tj", "TJ", "'", "\"", "CS", "cs", "SC", "SCN",
    "sc", "scn", "G", "g", "RG", "rg", "K", "k", "Do", "BI", "ID", "EI", "MP", "DP", "BMC", "BDC",
    "EMC", "sh", "d0", "d1", "BX", "EX",
    // CMap words
    "begincmap", "endcmap", "usecmap", "begincodespacerange", "endcodespacerange", "beginbfchar",
    "endbfchar", "beginbfrange", "endbfrange", "begincidchar", "endcidchar", "begincidrange",
    "endcidrange", "beginnotdefchar", "endnotdefchar", "beginnotdefrange", "endnotdefrange",
    // PostScript operators
    "begin", "end", "def", "bind", "dup", "exch", "pop", "index", "roll", "copy", "clear", "count",
    "dict", "get", "put", "known", "where", "currentdict", "if", "ifelse", "for", "loop", "repeat",
    "exit", "exec", "array", "string", "length", "getinterval", "putinterval", "aload", "astore",
    "definefont", "findfont", "makefont", "scalefont", "setfont", "currentfont", "FontDirectory",
    "eexec", "currentfile", "closefile", "readonly", "executeonly", "noaccess", "mark",
    "counttomark", "cleartomark", "load", "store", "save", "restore", "setglobal"};

// Variant names, indexed by tag; the last one is Unknown's.
constexpr std::array<std::string_view, kFixedKeywordCount + 1> kVariant = {
    "ArrayStart", "ArrayEnd", "DictStart", "DictEnd", "BraceOpen", "BraceClose", "True", "False",
    "Null", "Obj", "EndObj", "R", "Stream", "EndStream", "Xref", "Trailer", "StartXref",
    "Q", "Qq", "Cm", "Ww", "J", "Jj", "M", "D", "Ri", "I", "Gs", "Mm", "L", "C", "V", "Y", "H",
    "Re", "S", "Ss", "F", "Ff", "FStar", "B", "BStar", "Bb", "BbStar", "N", "WClip", "WStar",
    "BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts", "Td", "TD", "Tm", "TStar", "Tj", "TJ",
    "Quote", "DoubleQuote", "CS", "Cs", "SC", "SCN", "Sc", "Scn", "G", "Gg", "RG", "Rg", "K", "Kk",
    "Do", "BI", "ID", "EI", "MP", "DP", "BMC", "BDC", "EMC", "Sh", "D0", "D1", "BX", "EX",
    "BeginCMap", "EndCMap", "UseCMap", "BeginCodeSpaceRange", "EndCodeSpaceRange",
    "BeginBfChar", "EndBfChar", "BeginBfRange", "EndBfRange", "BeginCidChar", "EndCidChar",
    "BeginCidRange", "EndCidRange", "BeginNotDefChar", "EndNotDefChar", "BeginNotDefRange",
    "EndNotDefRange",
    "Begin", "End", "Def", "Bind", "Dup", "Exch", "Pop", "Index", "Roll", "Copy", "Clear",
    "Count", "Dict", "Get", "Put", "Known", "Where", "CurrentDict", "If", "IfElse", "For", "Loop",
    "Repeat", "Exit", "Exec", "Array", "PsString", "Length", "GetInterval", "PutInterval",
    "Aload", "Astore", "DefineFont", "FindFont", "MakeFont", "ScaleFont", "SetFont",
    "CurrentFont", "FontDirectory", "Eexec", "CurrentFile", "CloseFile", "ReadOnly",
    "ExecuteOnly", "NoAccess", "Mark", "CountToMark", "ClearToMark", "Load", "Store", "Save",
    "Restore", "SetGlobal", "Unknown"};
// clang-format on

static_assert(static_cast<std::size_t>(KeywordTag::Unknown) == kFixedKeywordCount);

// Computed from the table, so the length limit follows when a longer word is added.
constexpr std::size_t longest_word() {
  std::size_t m = 0;
  for (auto w : kWritten) m = w.size() > m ? w.size() : m;
  return m;
}
// Now 19, from "begincodespacerange"; a word of 20 bytes is turned away without being hashed.
constexpr std::size_t kLongestWord = longest_word();

// Open-addressing table from word to tag, built at compile time. 512 slots for 160 words keeps
// probe chains short; the hash mixes every byte, and length is checked before any hashing.
constexpr std::size_t kSlots = 512;
// Shares the byte with the tags, so no tag may reach 255; the 160 words use 0 to 159.
constexpr std::uint8_t kEmpty = 0xFF;

constexpr std::uint32_t hash_word(std::string_view w) {
  std::uint32_t h = 2166136261u;
  for (char c : w) {
    // The cast keeps the hash the same whether char is signed or not: byte 0x80 enters as 128,
    // never sign-extended.
    h ^= static_cast<std::uint8_t>(c);
    h *= 16777619u;
  }
  // Callers keep only the low 9 bits, and multiplication carries upwards only, so the high bits
  // are folded down to take part.
  return h ^ (h >> 15);
}

struct WordTable {
  std::array<std::uint8_t, kSlots> slot{};
  // Slots looked at to place the worst word; 1 means it sits in its home slot.
  std::size_t longest_probe = 0;
};

constexpr WordTable build_table() {
  WordTable t;
  // Zero is the tag of "[", so the zeroed slots must be marked empty before any word goes in.
  for (auto& s : t.slot) s = kEmpty;
  for (std::size_t tag = 0; tag < kWritten.size(); ++tag) {
    // Masking equals a remainder only because kSlots is a power of two. It also wraps the probe:
    // after slot 511 comes 512 & 511, which is 0.
    std::size_t i = hash_word(kWritten[tag]) & (kSlots - 1);
    std::size_t probes = 1;
    // Ends because 160 words can never fill 512 slots.
    while (t.slot[i] != kEmpty) {
      i = (i + 1) & (kSlots - 1);
      ++probes;
    }
    t.slot[i] = static_cast<std::uint8_t>(tag);
    if (probes > t.longest_probe) t.longest_probe = probes;
  }
  return t;
}

constexpr WordTable kTable = build_table();
// Bounds the search for a listed word to 8 slots. An unlisted word may walk further, until its run
// of occupied slots ends.
static_assert(kTable.longest_probe <= 8, "keyword hash clusters badly");

// Follows the same probe path as keyword_tag_from_bytes but compares tags, not text; meeting an
// empty slot first means a lookup would miss the word.
constexpr bool table_finds_every_word() {
  for (std::size_t tag = 0; tag < kWritten.size(); ++tag) {
    std::size_t i = hash_word(kWritten[tag]) & (kSlots - 1);
    while (kTable.slot[i] != tag) {
      if (kTable.slot[i] == kEmpty) return false;
      i = (i + 1) & (kSlots - 1);
    }
  }
  return true;
}
static_assert(table_finds_every_word());

// Words are a few bytes long: a plain loop beats a call to memcmp.
inline bool same_word(std::string_view a, std::string_view b) {
  // Must come first: the loop indexes both words by the length of `a`.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace

// Matching is by exact bytes, so "Q" and "q" give different tags, and a prefix such as "endob"
// gives Unknown.
KeywordTag keyword_tag_from_bytes(std::string_view word) {
  if (word.empty() || word.size() > kLongestWord) return KeywordTag::Unknown;
  std::size_t i = hash_word(word) & (kSlots - 1);
  // Has no bound of its own: it stops at a match or at one of the 352 slots left empty.
  for (;;) {
    std::uint8_t s = kTable.slot[i];
    if (s == kEmpty) return KeywordTag::Unknown;
    // Equal hashes do not prove equal words, so the text is compared. The first match wins, which
    // is why each written form must appear once.
    if (same_word(kWritten[s], word)) return static_cast<KeywordTag>(s);
    i = (i + 1) & (kSlots - 1);
  }
}

// Unknown has no fixed spelling: its index, 160, is just past the table and gives an empty view.
std::string_view keyword_written_form(KeywordTag tag) {
  auto i = static_cast<std::size_t>(tag);
  return i < kWritten.size() ? kWritten[i] : std::string_view();
}

// Names differ from spellings: the tag written "q" is named "Qq". This table has one more row than
// kWritten, so Unknown is found by index, and any value beyond it also reads as "Unknown".
std::string_view keyword_variant_name(KeywordTag tag) {
  auto i = static_cast<std::size_t>(tag);
  return i < kVariant.size() ? kVariant[i] : kVariant.back();
}

Keyword Keyword::from_bytes(std::string_view word) {
  KeywordTag tag = keyword_tag_from_bytes(word);
  if (tag != KeywordTag::Unknown) return Keyword(tag);
  // The bytes are copied because `word` is only a view of the caller's memory; a listed word needs
  // just its tag.
  return unknown(std::string(word));
}

}  // namespace quarnel
