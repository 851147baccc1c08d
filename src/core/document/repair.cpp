#include "document/repair.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "utils/casting.hpp"

namespace quarnel {

namespace {

// Not the lexer's set: NUL is not whitespace here, so "0\0" stays one (non-number) token.
constexpr bool is_box_whitespace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The first tokens of box content. Four is all a box has, and a fifth already rules the content
// out, so the scan stops there: a huge array costs no more than reading up to its fifth token.
struct BoxScan {
  std::array<std::string_view, 4> tokens;
  std::size_t count = 0;  // 5 stands for "more than four"
};

BoxScan scan_box(std::string_view content) {
  BoxScan scan;
  std::size_t i = 0;
  const std::size_t n = content.size();
  while (true) {
    while (i < n && is_box_whitespace(content[i])) ++i;
    if (i == n) break;
    if (scan.count == 4) {
      scan.count = 5;
      break;
    }
    const std::size_t start = i;
    while (i < n && !is_box_whitespace(content[i])) ++i;
    scan.tokens[scan.count++] = content.substr(start, i - start);
  }
  return scan;
}

struct BoxExchange {
  bool x = false;  // tokens 0 and 2
  bool y = false;  // tokens 1 and 3
};

// Which tokens to exchange, or nothing when the content is not four numbers.
std::optional<BoxExchange> plan_exchange(const BoxScan& scan) {
  if (scan.count != 4) return std::nullopt;
  std::array<double, 4> v{};
  for (std::size_t k = 0; k < 4; ++k) {
    auto value = parse_float_literal(scan.tokens[k]);
    if (!value) return std::nullopt;
    v[k] = *value;
  }
  // Strict comparisons: equal corners and NaN leave the tokens where they are.
  return BoxExchange{v[0] > v[2], v[1] > v[3]};
}

// Writes `content` to `out` with the planned tokens exchanged. The tokens are views into
// `content`, so the bytes between and around them are copied as they stand.
void reassemble(std::string& out, std::string_view content, const BoxScan& scan,
                BoxExchange exchange) {
  const auto& t = scan.tokens;
  const std::array<std::string_view, 4> placed = {
      exchange.x ? t[2] : t[0], exchange.y ? t[3] : t[1], exchange.x ? t[0] : t[2],
      exchange.y ? t[1] : t[3]};
  out.clear();
  out.reserve(content.size());
  std::size_t pos = 0;  // end of the previous token in `content`
  for (std::size_t k = 0; k < 4; ++k) {
    const auto start = static_cast<std::size_t>(t[k].data() - content.data());
    out.append(content.substr(pos, start - pos));  // separator k
    out.append(placed[k]);
    pos = start + t[k].size();
  }
  out.append(content.substr(pos));  // trailing whitespace
}

}  // namespace

BoxTokens parse_tokens(std::string_view content) {
  BoxTokens result;
  std::size_t run_start = 0;  // start of the pending whitespace run
  std::size_t i = 0;
  const std::size_t n = content.size();
  while (i < n) {
    if (is_box_whitespace(content[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < n && !is_box_whitespace(content[i])) ++i;
    result.separators.push_back(content.substr(run_start, start - run_start));
    result.tokens.push_back(content.substr(start, i - start));
    run_start = i;
  }
  result.trailing = content.substr(run_start);
  return result;
}

std::optional<std::string> reorder_box_content(std::string_view content) {
  const BoxScan scan = scan_box(content);
  const auto exchange = plan_exchange(scan);
  if (!exchange) return std::nullopt;
  std::string out;
  reassemble(out, content, scan, *exchange);
  return out;
}

void fix_box(std::span<std::uint8_t> data, std::string_view key) {
  // An empty key would match everywhere without moving the search forward.
  if (key.empty()) return;
  const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  std::string repaired;  // reused for every box of the pass
  std::size_t i = 0;
  while (true) {
    const std::size_t at = text.find(key, i);
    if (at == std::string_view::npos) return;
    std::size_t p = at + key.size();
    while (p < text.size() && is_box_whitespace(text[p])) ++p;
    if (p == text.size() || text[p] != '[') {
      i = p;
      continue;
    }
    // No "]" after this array means none after any later one either: the pass ends here
    // rather than rescanning the tail for every later key.
    const std::size_t close = text.find(']', p + 1);
    if (close == std::string_view::npos) return;
    const std::string_view content = text.substr(p + 1, close - p - 1);
    const BoxScan scan = scan_box(content);
    const auto exchange = plan_exchange(scan);
    // Exchanged tokens differ in value and hence in text, so the content changes exactly when
    // an exchange is planned.
    if (exchange && (exchange->x || exchange->y)) {
      reassemble(repaired, content, scan, *exchange);
      std::memcpy(data.data() + p + 1, repaired.data(), repaired.size());
    }
    i = close + 1;
  }
}

Result<std::vector<std::uint8_t>> repair_bytes(std::span<const std::uint8_t> input) {
  std::vector<std::uint8_t> out(input.begin(), input.end());
  fix_box(out, "/MediaBox");
  fix_box(out, "/CropBox");
  return out;
}

}  // namespace quarnel
