// Lexing speed of PSBaseParser on a generated content-stream-like buffer (numbers, operators,
// names, literal and hex strings, arrays, comments). Run pinned to one core:
//   taskset -c 0 build/py/lexer_bench [megabytes]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parser/ps_lexer.hpp"

namespace {

// Generates one pseudo-random buffer, then lexes it from start to end five times and keeps the
// shortest time. generate picks the kind of each piece, and number and word append operands to the
// same string from the same generator, so adding or moving a call changes all the content after
// it. Generation lies outside the clock.
struct Rng {
  std::uint64_t s = 0x9E3779B97F4A7C15ull;
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 16);
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

// Appends an integer, a decimal, a negative decimal or a value below one, without a separator,
// which is left to the caller. Fractions are not padded: 7 and 45 give "-7.45".
void number(std::string& out, Rng& r) {
  switch (r.below(4)) {
    case 0:
      out += std::to_string(r.below(1000));
      break;
    case 1:
      out += std::to_string(r.below(800)) + "." + std::to_string(r.below(100));
      break;
    case 2:
      out += "-" + std::to_string(r.below(50)) + "." + std::to_string(r.below(1000));
      break;
    default:
      out += "0." + std::to_string(r.below(10));
      break;
  }
}

// The words hold no parentheses or backslashes, so they can go into a literal string as they are.
// The index range must match the number of entries.
void word(std::string& out, Rng& r) {
  static const char* words[] = {"Hello",    "world",    "The", "quick", "brown fox", "jumps",
                                "over the", "lazy dog", "PDF", "text",  "a",         "of"};
  out += words[r.below(12)];
}

std::string generate(std::size_t target) {
  static const char* ops[] = {"m", "l", "c", "re", "f", "S", "q", "Q", "cm", "w", "gs", "Do"};
  Rng r;
  std::string out;
  out.reserve(target + 256);
  while (out.size() < target) {
    switch (r.below(8)) {
      case 0:  // text object with a TJ array
        out += "BT\n/F";
        out += std::to_string(r.below(9));
        out += " 12 Tf\n";
        number(out, r), out += ' ', number(out, r), out += " Td\n[(";
        for (int i = 0, n = 1 + static_cast<int>(r.below(5)); i < n; ++i) {
          // Closes the string, writes an adjustment and opens the next string, giving for example
          // "[(Hello)-7.45(world)] TJ".
          if (i) out += ")", number(out, r), out += "(";
          word(out, r);
        }
        out += ")] TJ\nET\n";
        break;
      case 1:  // simple string, sometimes with an escape
        out += "(";
        word(out, r);
        if (r.below(4) == 0) out += "\\(x\\)";
        out += ") Tj\n";
        break;
      case 2: {  // hex string
        out += "<";
        // Writes 4 to 27 digits. An odd number is valid, since PDF reads a missing last digit as
        // 0.
        for (int i = 0, n = 4 + static_cast<int>(r.below(24)); i < n; ++i) {
          out += "0123456789ABCDEF"[r.below(16)];
        }
        out += "> Tj\n";
        break;
      }
      case 3:
        out += "% generated comment line\n";
        break;
      case 4:  // path
        for (int i = 0; i < 6; ++i) number(out, r), out += ' ';
        out += "c\n";
        break;
      case 5:  // colour and graphics state
        number(out, r), out += ' ', number(out, r), out += ' ', number(out, r);
        out += " rg /GS";
        out += std::to_string(r.below(4));
        out += " gs\n";
        break;
      case 6:  // dash array and dictionary operand
        out += "[";
        number(out, r), out += ' ', number(out, r);
        out += "] 0 d /P <</MCID ";
        out += std::to_string(r.below(100));
        out += ">> BDC\n";
        break;
      default:
        for (int i = 0; i < 4; ++i) number(out, r), out += ' ';
        // The operator is drawn without regard to how many operands it takes, so "q" may follow
        // four numbers. That suits a lexer, which only splits tokens, but not an interpreter.
        out += ops[r.below(12)];
        out += '\n';
        break;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 80;
  std::string data = generate(mb << 20);
  // A view of data, not a copy, so data must stay alive and unchanged through all the runs.
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());

  double best = 1e30;
  std::size_t tokens = 0;
  std::uint64_t check = 0;
  for (int run = 0; run < 5; ++run) {
    auto lexer = quarnel::PSBaseParser::borrowed(bytes);
    // The token count starts again with each run, while the checksum keeps adding over all five.
    // Printing the checksum also keeps the compiler from dropping the work on the tokens.
    tokens = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
      auto next = lexer.next_token();
      // An error ends the program with status 1, whereas a result without a token is the normal
      // end of input.
      if (!next) {
        std::fprintf(stderr, "lexer error: %s\n", next.error().to_string().c_str());
        return 1;
      }
      if (!*next) break;
      ++tokens;
      check += (*next)->pos + static_cast<std::uint64_t>((*next)->token.type());
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  double mbytes = static_cast<double>(data.size()) / (1 << 20);
  std::printf("input %.1f MiB, %zu tokens (checksum %llu)\n", mbytes, tokens,
              static_cast<unsigned long long>(check));
  std::printf("best of 5: %.3f s  %.1f MiB/s  %.1f Mtokens/s\n", best, mbytes / best,
              static_cast<double>(tokens) / best / 1e6);
  return 0;
}
