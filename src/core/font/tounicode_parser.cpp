/*
 * Turns the bytes of a ToUnicode CMap into a UnicodeMap. The bytes become one UTF-8 string, which
 * is cut into trimmed lines, and the lines are scanned four times, once per kind of block. Each
 * scan looks for its begin word and hands the entry lines of the block to the parser of that kind
 * until the end word. The lines and hex runs are views into that one string, so it has to outlive
 * the scans; the map keeps only its own copies.
 */
#include "font/tounicode_parser.hpp"

#include <charconv>
#include <string>

#include "font/unicode_text.hpp"
#include "limits.hpp"

namespace quarnel {

namespace {

// Takes off every bracket at either end, so text that has none passes through unchanged.
std::string_view strip_brackets(std::string_view s) {
  while (!s.empty() && s.front() == '<') s.remove_prefix(1);
  while (!s.empty() && s.back() == '>') s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> parse_u32(std::string_view s, int base) {
  // from_chars accepts no plus sign, so a single one is removed first: "+12" reads as 12, while
  // "++12" and "-12" give nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  // Trailing characters and values over 32 bits both fail the whole number, so "12x" is not read
  // as 12.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decimal number after the last ">" of the line.
std::optional<std::uint32_t> trailing_decimal(std::string_view line) {
  const std::size_t gt = line.rfind('>');
  if (gt == std::string_view::npos) return std::nullopt;
  return parse_u32(trim_unicode_whitespace(line.substr(gt + 1)), 10);
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The extra step at i == text.size() closes the last line, which may have no line break. "\r\n"
  // gives an empty line between the two characters, which scan ignores.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\r' || text[i] == '\n') {
      lines.push_back(trim_unicode_whitespace(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return lines;
}

// Hex sequences of one line, into a buffer reused across lines.
void hex_sequences_into(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t pos = 0;
  while (true) {
    const std::size_t lt = line.find('<', pos);
    if (lt == std::string_view::npos) break;
    const std::size_t gt = line.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    out.push_back(line.substr(lt, gt - lt + 1));
    pos = gt + 1;
  }
}

void parse_bfchar_line(std::string_view line, std::vector<std::string_view>& seqs,
                       UnicodeMap& map) {
  hex_sequences_into(line, seqs);
  // Runs are taken in pairs, code then text, so a line may hold several entries; a last run
  // without a partner is ignored.
  for (std::size_t i = 0; i + 1 < seqs.size(); i += 2) {
    const auto cid = parse_hex_value(seqs[i]);
    const auto dst = parse_hex_bytes(seqs[i + 1]);
    if (cid && dst) map.add_cid2unichr_bytes(*cid, *dst);
  }
}

void parse_bfrange_line(std::string_view line, std::vector<std::string_view>& seqs,
                        UnicodeMap& map) {
  hex_sequences_into(line, seqs);
  if (seqs.size() < 3) return;
  const auto start = parse_hex_value(seqs[0]);
  const auto end = parse_hex_value(seqs[1]);
  if (!start || !end) return;
  if (line.find('[') != std::string_view::npos) {
    // One destination per code; the line bounds their number.
    for (std::size_t i = 2; i < seqs.size(); ++i) {
      // The sum is 64-bit so that it cannot wrap past 2^32. For "<05> <07> [<0041> <0042>]", code
      // 5 gets U+0041 and code 6 gets U+0042; an unreadable destination still uses up its code.
      const std::uint64_t cid = std::uint64_t{*start} + (i - 2);
      if (cid > *end) continue;
      if (auto dst = parse_hex_bytes(seqs[i])) {
        map.add_cid2unichr_bytes(static_cast<std::uint32_t>(cid), *dst);
      }
    }
    return;
  }
  if (auto dst = parse_hex_bytes(seqs[2])) map.add_bf_range(*start, *end, std::move(*dst));
}

void parse_cidchar_line(std::string_view line, std::vector<std::string_view>& seqs,
                        UnicodeMap& map) {
  hex_sequences_into(line, seqs);
  if (seqs.empty()) return;
  const auto code = parse_hex_value(seqs[0]);
  const auto cp = trailing_decimal(line);
  // The number is taken as a code point: "<05> 65" maps code 5 to "A".
  if (code && cp && is_unicode_scalar(*cp)) map.add_cid2unichr(*code, utf8_of(*cp));
}

void parse_cidrange_line(std::string_view line, std::vector<std::string_view>& seqs,
                         UnicodeMap& map) {
  hex_sequences_into(line, seqs);
  if (seqs.size() < 2) return;
  const auto start = parse_hex_value(seqs[0]);
  const auto end = parse_hex_value(seqs[1]);
  const auto first = trailing_decimal(line);
  // A reversed range would wrap to nearly 2^32 codes; it is skipped. A huge one stops after
  // the per-line limit.
  if (!start || !end || !first || *end < *start) return;
  // 64-bit because the range 0 to 0xFFFFFFFF has 2^32 codes, one more than 32 bits can hold.
  std::uint64_t count = std::uint64_t{*end} - *start + 1;
  if (count > limits::kMaxCodesPerRange) count = limits::kMaxCodesPerRange;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t cp = std::uint64_t{*first} + i;
    if (cp > 0x10FFFF) break;
    // A surrogate is left out but still counts, so the codes after it keep their distance from the
    // first.
    if (is_unicode_scalar(static_cast<std::uint32_t>(cp))) {
      map.add_cid2unichr(static_cast<std::uint32_t>(*start + i),
                         utf8_of(static_cast<char32_t>(cp)));
    }
  }
}

enum class BlockKind { BfChar, BfRange, CidChar, CidRange };

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\0'; }

// Where `word` stands in `line` as a word of its own (space or the line's ends around it).
std::optional<std::size_t> word_at(std::string_view line, std::string_view word) {
  for (std::size_t at = line.find(word); at != std::string_view::npos;
       at = line.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    // A match inside a longer word is passed over, and the search goes on one character further.
    if (after < line.size() && !is_space(line[after])) continue;
    if (at > 0 && !is_space(line[at - 1])) continue;
    return at;
  }
  return std::nullopt;
}

// Entries written on the begin word's own line ("2 beginbfchar <01> <0041>"): the text after
// the word, or nullopt when the line has no such word followed by entries.
std::optional<std::string_view> entries_after_begin(std::string_view line, std::string_view begin) {
  const std::optional<std::size_t> at = word_at(line, begin);
  if (!at || *at + begin.size() >= line.size()) return std::nullopt;
  return trim_unicode_whitespace(line.substr(*at + begin.size()));
}

void scan(const std::vector<std::string_view>& lines, BlockKind kind, std::string_view begin,
          std::string_view end, UnicodeMap& map) {
  bool in_block = false;
  std::vector<std::string_view> gathered;
  std::vector<std::string_view> seqs;
  // Range lines are parsed only here, when the end word arrives, so a range block that never
  // closes adds nothing. Entries of the char kinds go into the map as they are read.
  auto close = [&] {
    in_block = false;
    for (std::string_view g : gathered) {
      if (kind == BlockKind::BfRange)
        parse_bfrange_line(g, seqs, map);
      else
        parse_cidrange_line(g, seqs, map);
    }
    gathered.clear();
  };
  auto entry = [&](std::string_view line) {
    if (line.empty()) return;
    switch (kind) {
      case BlockKind::BfChar:
        parse_bfchar_line(line, seqs, map);
        break;
      case BlockKind::CidChar:
        parse_cidchar_line(line, seqs, map);
        break;
      default:
        gathered.push_back(line);
        break;
    }
  };
  // Opens a block on a begin line; entries after the word are read as a line of their own, up to
  // the end word when the block also ends on that line.
  auto open = [&](std::string_view line) {
    if (line.ends_with(begin)) {
      gathered.clear();  // a block that never closed: its lines are dropped
      in_block = true;
      return true;
    }
    auto rest = entries_after_begin(line, begin);
    if (!rest) return false;
    gathered.clear();
    in_block = true;
    std::string_view r = *rest;
    // For "1 beginbfrange <01> <03> <0041> endbfrange" the entry is "<01> <03> <0041>". It must be
    // gathered before close runs, because close parses what was gathered.
    const std::optional<std::size_t> stop = word_at(r, end);
    if (stop) r = trim_unicode_whitespace(r.substr(0, *stop));
    entry(r);
    if (stop) close();
    return true;
  };
  for (std::string_view line : lines) {
    if (!in_block) {
      open(line);
      continue;
    }
    if (line == end) {
      close();
      continue;
    }
    if (open(line)) continue;
    entry(line);
  }
}

}  // namespace

std::vector<std::string_view> extract_hex_sequences(std::string_view line) {
  std::vector<std::string_view> out;
  hex_sequences_into(line, out);
  return out;
}

// Only the value is kept, not the number of digits: "<41>" and "<0041>" are the same code.
std::optional<std::uint32_t> parse_hex_value(std::string_view text) {
  return parse_u32(strip_brackets(text), 16);
}

std::optional<std::vector<std::uint8_t>> parse_hex_bytes(std::string_view text) {
  const std::string_view s = strip_brackets(text);
  // "<>" passes with no bytes, which maps a code to empty text rather than leaving it out.
  if (s.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = hex_digit(s[i]);
    const int lo = hex_digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

UnicodeMap parse_tounicode_cmap(std::span<const std::uint8_t> data) {
  const std::string text =
      utf8_lossy(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  const std::vector<std::string_view> lines = split_lines(text);
  UnicodeMap map;
  // For one code, a later pass generally replaces the text of an earlier one, wherever the blocks
  // stand in the stream. Plain bfrange entries are the exception: they are kept as ranges, which
  // get_unichr consults only after the explicit entries.
  scan(lines, BlockKind::BfChar, "beginbfchar", "endbfchar", map);
  scan(lines, BlockKind::BfRange, "beginbfrange", "endbfrange", map);
  scan(lines, BlockKind::CidChar, "begincidchar", "endcidchar", map);
  scan(lines, BlockKind::CidRange, "begincidrange", "endcidrange", map);
  return map;
}

}  // namespace quarnel
