// Layout analysis of a synthetic page: paragraphs of eight 60-character lines (a word space
// every 6 characters) in two columns, characters drawn in reading order. Reports the time per
// character of the whole analysis (lines, boxes, reading-order hierarchy) for 10,000 and
// 100,000 characters, with and without the hierarchy, and of the line and box grouping alone
// (also for one long column, the longest chain of box absorptions). Run with `taskset -c 0`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "layout/arena.hpp"
#include "layout/params.hpp"
#include "layout/types/container.hpp"

using namespace quarnel;

namespace {

std::vector<LTChar> synthetic_chars(std::size_t n, bool one_column = false) {
  std::vector<LTChar> out;
  out.reserve(n);
  const double cw = 5, ch = 10, lead = 12;
  std::size_t para = 0;
  while (out.size() < n) {
    // One column: every line continues the same box, the longest chain of absorptions.
    const double x0 = (!one_column && para % 2) ? 330 : 20;
    const double top = one_column ? 10000 - static_cast<double>(para) * 8 * lead
                                  : 10000 - static_cast<double>(para / 2) * (8 * lead + 14);
    for (int line = 0; line < 8 && out.size() < n; ++line) {
      const double y = top - line * lead;
      for (int k = 0; k < 60 && out.size() < n; ++k) {
        const double x = x0 + k * cw + (k / 6) * 2.0;  // gap of 2 between words
        const char c = static_cast<char>('a' + (k * 7 + line) % 26);
        out.push_back(
            LTCharBuilder::create({x, y, x + cw, y + ch}, std::string(1, c), "F1", ch).build());
      }
    }
    ++para;
  }
  return out;
}

double run_once(const std::vector<LTChar>& chars, const LAParams& p, std::size_t& boxes) {
  LTPage page(1, {0, 0, 612, 10000}, 0);
  page.container.items.reserve(chars.size());
  for (const LTChar& c : chars) page.add(c);
  const auto t0 = std::chrono::steady_clock::now();
  page.analyze(p);
  const auto t1 = std::chrono::steady_clock::now();
  boxes = page.container.items.size();
  return std::chrono::duration<double>(t1 - t0).count();
}

// Lines and boxes only, over characters already in the arena: the grouping without the
// copying of characters into the finished objects.
double group_once(const std::vector<LTChar>& chars, std::size_t& boxes) {
  LayoutArena arena;
  for (const LTChar& c : chars) arena.push_char(c);
  const auto t0 = std::chrono::steady_clock::now();
  const auto lines = group_objects_arena(LAParams{}, arena);
  boxes = group_textlines_arena(LAParams{}, arena, lines).size();
  const auto t1 = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Sizes may be given on the command line; the default is the two asked-for pages.
  std::vector<std::size_t> sizes{10000, 100000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
  }
  for (bool flow : {true, false}) {
    LAParams p;
    if (!flow) p.boxes_flow.reset();
    for (std::size_t n : sizes) {
      const auto chars = synthetic_chars(n);
      std::size_t boxes = 0;
      double best = 1e9;
      const int reps = n > 50000 ? 5 : 20;
      for (int r = 0; r < reps; ++r) best = std::min(best, run_once(chars, p, boxes));
      std::printf("%-22s %7zu chars  %5zu boxes  %8.2f ms  %6.1f ns/char\n",
                  flow ? "with hierarchy" : "position order", n, boxes, best * 1e3,
                  best * 1e9 / static_cast<double>(n));
    }
  }
  for (bool column : {false, true}) {
    for (std::size_t n : sizes) {
      const auto chars = synthetic_chars(n, column);
      std::size_t boxes = 0;
      double best = 1e9;
      const int reps = n > 50000 ? 5 : 20;
      for (int r = 0; r < reps; ++r) best = std::min(best, group_once(chars, boxes));
      std::printf("%-22s %7zu chars  %5zu boxes  %8.2f ms  %6.1f ns/char\n",
                  column ? "lines+boxes, 1 column" : "lines+boxes only", n, boxes, best * 1e3,
                  best * 1e9 / static_cast<double>(n));
    }
  }
  return 0;
}
