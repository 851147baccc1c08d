// The closed set of keywords of PDF and PostScript syntax: syntax words, content-stream
// operators, CMap words and PostScript operators (160 fixed words), plus `Unknown` for any
// other word. The tag is the word's position in the table and never changes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel {

enum class KeywordTag : std::uint8_t {
  // Syntax words
  ArrayStart, ArrayEnd, DictStart, DictEnd, BraceOpen, BraceClose, True, False, Null, Obj,
  EndObj, R, Stream, EndStream, Xref, Trailer, StartXref,
  // Content-stream operators
  Q, Qq, Cm, Ww, J, Jj, M, D, Ri, I, Gs, Mm, L, C, V, Y, H, Re, S, Ss, F, Ff, FStar, B, BStar,
  Bb, BbStar, N, WClip, WStar, BT, ET, Tc, Tw, Tz, TL, Tf, Tr, Ts, Td, TD, Tm, TStar, Tj, TJ,
  Quote, DoubleQuote, CS, Cs, SC, SCN, Sc, Scn, G, Gg, RG, Rg, K, Kk, Do, BI, ID, EI, MP, DP,
  BMC, BDC, EMC, Sh, D0, D1, BX, EX,
  // CMap words
  BeginCMap, EndCMap, UseCMap, BeginCodeSpaceRange, EndCodeSpaceRange, BeginBfChar, EndBfChar,
  BeginBfRange, EndBfRange, BeginCidChar, EndCidChar, BeginCidRange, EndCidRange,
  BeginNotDefChar, EndNotDefChar, BeginNotDefRange, EndNotDefRange,
  // PostScript operators
  Begin, End, Def, Bind, Dup, Exch, Pop, Index, Roll, Copy, Clear, Count, Dict, Get, Put, Known,
  Where, CurrentDict, If, IfElse, For, Loop, Repeat, Exit, Exec, Array, PsString, Length,
  GetInterval, PutInterval, Aload, Astore, DefineFont, FindFont, MakeFont, ScaleFont, SetFont,
  CurrentFont, FontDirectory, Eexec, CurrentFile, CloseFile, ReadOnly, ExecuteOnly, NoAccess,
  Mark, CountToMark, ClearToMark, Load, Store, Save, Restore, SetGlobal,
  Unknown,
};

inline constexpr std::size_t kFixedKeywordCount = 160;

// The fixed word whose written form equals `word` exactly, else KeywordTag::Unknown.
// Never allocates.
KeywordTag keyword_tag_from_bytes(std::string_view word);
// Written form of a fixed word ("" for Unknown).
std::string_view keyword_written_form(KeywordTag tag);
// Variant name for diagnostics ("DictEnd", "Qq", ...; "Unknown" for Unknown).
std::string_view keyword_variant_name(KeywordTag tag);

class Keyword {
 public:
  Keyword() = default;
  explicit Keyword(KeywordTag tag) : tag_(tag) {}

  // The fixed word with this written form, else Unknown holding a copy of the bytes.
  static Keyword from_bytes(std::string_view word);
  static Keyword unknown(std::string bytes) {
    Keyword k(KeywordTag::Unknown);
    k.bytes_ = std::move(bytes);
    return k;
  }

  KeywordTag tag() const { return tag_; }
  std::uint8_t tag_number() const { return static_cast<std::uint8_t>(tag_); }
  bool is_unknown() const { return tag_ == KeywordTag::Unknown; }
  // Written form, or the bytes held by Unknown.
  std::string_view as_bytes() const {
    return tag_ == KeywordTag::Unknown ? std::string_view(bytes_) : keyword_written_form(tag_);
  }
  std::string_view variant_name() const { return keyword_variant_name(tag_); }

  friend bool operator==(const Keyword& a, const Keyword& b) {
    return a.tag_ == b.tag_ && (a.tag_ != KeywordTag::Unknown || a.bytes_ == b.bytes_);
  }

 private:
  KeywordTag tag_ = KeywordTag::Unknown;
  std::string bytes_;
};

}  // namespace quarnel
