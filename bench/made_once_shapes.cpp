// Writes the table of made-once shapes (tests/core/madeonce/made_once_shapes.hpp) as files, for
// bench/made_once_bench.py, which builds this program itself (it needs only the headers and
// zlib):
//
//     made_once_shapes OUTDIR USES [large]
//
// One file a shape, OUTDIR/<n>.pdf, and OUTDIR/manifest.tsv: number, name, the structures its
// sources allow ("Kind=n,..."), the fonts allowed, whether images are what makes them, and
// whether it is one of the shapes at the sizes that showed a cost per use, which "large" adds
// after the table.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "madeonce/made_once_shapes.hpp"

int main(int argc, char** argv) {
  using namespace quarnel::madeonce;
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTDIR USES [large]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<Shape> shapes = all_shapes(std::strtoul(argv[2], nullptr, 10));
  const std::size_t table = shapes.size();
  if (argc > 3 && std::string(argv[3]) == "large")
    for (Shape& s : large_shapes()) shapes.push_back(std::move(s));
  std::ofstream manifest(dir + "/manifest.tsv");
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    std::ofstream(dir + "/" + std::to_string(i) + ".pdf", std::ios::binary) << s.pdf;
    std::string made;
    for (const auto& [kind, n] : s.made)
      made += (made.empty() ? "" : ",") + kind_name(kind) + "=" + std::to_string(n);
    manifest << i << '\t' << s.name << '\t' << made << '\t' << s.max_fonts << '\t'
             << (s.images_road ? 1 : 0) << '\t' << (i >= table ? 1 : 0) << '\n';
  }
  return 0;
}
