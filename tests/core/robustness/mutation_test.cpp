// Damaged input never crashes: every PDF of the shared corpus and of the committed fixtures is
// mutated in seeded, reproducible ways and sent down the whole reading road (open, page
// collection, text extraction, table extraction). Each call must come back with a value or an
// error; a crash or sanitizer report fails the program, a hang shows up as the test timing out.
//
// QUARNEL_MUTATIONS raises the number of mutations per file for longer local runs;
// QUARNEL_MUTATION_SEED changes the seed; QUARNEL_CORPUS_DIR points at another corpus.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "api/extract_options.hpp"
#include "api/table_extract.hpp"
#include "api/text_extract.hpp"
#include "document/pdf_document.hpp"
#include "shared_corpus.hpp"

namespace quarnel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Only the first pages of a mutated file are read, to bound each file's work
// (QUARNEL_MUTATION_PAGES changes it; 0 reads every page).
constexpr std::size_t kMaxPages = 4;

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path corpus_dir() { return quarnel::testing_support::shared_corpus_dir(); }

// file (relative to the corpus) -> password, from the manifest.
std::map<std::string, std::string> manifest_passwords(const fs::path& corpus) {
  std::map<std::string, std::string> out;
  std::ifstream in(corpus / "MANIFEST.tsv");
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> cols;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
      cols.push_back(line.substr(start, tab - start));
    }
    cols.push_back(line.substr(start));
    if (cols.size() > 6 && !cols[6].empty()) out[cols[0]] = cols[6];
  }
  return out;
}

struct Input {
  std::string name;
  Bytes bytes;
  std::string password;
};

// Every PDF under `root`, sorted, each with its manifest password if any.
std::vector<Input> inputs(const fs::path& root, const std::map<std::string, std::string>& pw) {
  std::vector<Input> out;
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".pdf") paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    const std::string rel = fs::relative(p, root).generic_string();
    auto it = pw.find(rel);
    out.push_back({root.filename().string() + "/" + rel, read_file(p),
                   it == pw.end() ? std::string() : it->second});
  }
  return out;
}

// Where a token first occurs at or after `from`; npos when absent.
std::size_t find(const Bytes& b, std::string_view token, std::size_t from = 0) {
  if (from >= b.size()) return std::string::npos;
  auto it = std::search(b.begin() + static_cast<std::ptrdiff_t>(from), b.end(), token.begin(),
                        token.end());
  return it == b.end() ? std::string::npos : static_cast<std::size_t>(it - b.begin());
}

// All occurrences of `token`.
std::vector<std::size_t> find_all(const Bytes& b, std::string_view token) {
  std::vector<std::size_t> out;
  for (std::size_t at = find(b, token); at != std::string::npos; at = find(b, token, at + 1)) {
    out.push_back(at);
  }
  return out;
}

// Replaces the run of ASCII digits starting at or after `at` (skipping blanks) with `digits`.
void replace_number(Bytes& b, std::size_t at, const std::string& digits) {
  while (at < b.size() && (b[at] == ' ' || b[at] == '\r' || b[at] == '\n')) ++at;
  std::size_t end = at;
  while (end < b.size() && b[end] >= '0' && b[end] <= '9') ++end;
  if (end == at) return;
  b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(end));
  b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), digits.begin(), digits.end());
}

std::string odd_number(std::mt19937_64& rng, std::size_t size) {
  switch (rng() % 5) {
    case 0: return "0";
    case 1: return "99999999999999999999";
    case 2: return std::to_string(rng() % (size + 1));
    case 3: return std::to_string(size + 1 + rng() % 1000);
    default: return std::to_string(rng() % 64);
  }
}

// One seeded mutation; `what` names it for the failure message.
Bytes mutate(const Bytes& in, std::mt19937_64& rng, std::string& what) {
  Bytes b = in;
  if (b.empty()) return b;
  auto pos = [&] { return static_cast<std::size_t>(rng() % b.size()); };
  auto overwrite = [&](std::string_view pattern, const char* name) {
    const std::size_t at = pos();
    const std::size_t len = 1 + rng() % 64;
    for (std::size_t i = 0; i < len && at + i < b.size(); ++i) {
      b[at + i] = static_cast<std::uint8_t>(pattern[i % pattern.size()]);
    }
    what = std::string(name) + " at " + std::to_string(at) + " len " + std::to_string(len);
  };
  switch (rng() % 9) {
    case 0: {
      const std::size_t len = pos();
      b.resize(len);
      what = "truncate to " + std::to_string(len);
      break;
    }
    case 1: {
      const std::size_t n = 1 + rng() % 16;
      what = "flip bytes at";
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = pos();
        b[at] ^= static_cast<std::uint8_t>(1 + rng() % 255);
        what += " " + std::to_string(at);
      }
      break;
    }
    case 2: overwrite("\xff", "0xFF run"); break;
    case 3: overwrite("[[[[", "'[' run"); break;
    case 4: overwrite("q q q ", "'q q q' run"); break;
    case 5: {
      auto at = find_all(b, "/Length");
      if (at.empty()) return mutate(in, rng, what);
      const std::size_t i = at[rng() % at.size()] + 7;
      const std::string n = odd_number(rng, b.size());
      replace_number(b, i, n);
      what = "/Length at " + std::to_string(i) + " set to " + n;
      break;
    }
    case 6: {
      // A hostile token dropped in, shifting every later offset.
      static constexpr std::string_view kTokens[] = {
          "<<<<<<<<", " 4294967295 0 R ", " -1 ", "(", " 1e308 ", " /Kids [1 0 R] ", " 0 0 0 0 cm ",
          "BT /F1 1e30 Tf ", " BI /W 99999 /H 99999 ID ", "endstream", " -2147483648 "};
      const std::string_view t = kTokens[rng() % std::size(kTokens)];
      const std::size_t at = pos();
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), t.begin(), t.end());
      what = "insert '" + std::string(t) + "' at " + std::to_string(at);
      break;
    }
    case 7: {
      // A number after a name (a count, size, width, predictor...) made extreme.
      static constexpr std::string_view kNumbers[] = {"0", "-1", "1e308", "4294967296", "-0.0",
                                                      "99999999", "2147483648", "0.0000001"};
      std::size_t at = find(b, "/", pos());
      while (at != std::string::npos && at + 1 < b.size()) {
        std::size_t e = at + 1;
        while (e < b.size() && std::isalnum(b[e])) ++e;
        if (e + 1 < b.size() && b[e] == ' ' && (std::isdigit(b[e + 1]) || b[e + 1] == '-')) {
          std::size_t end = e + 1;
          while (end < b.size() && (std::isdigit(b[end]) || b[end] == '.' || b[end] == '-')) ++end;
          const std::string_view n = kNumbers[rng() % std::size(kNumbers)];
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(e + 1),
                  b.begin() + static_cast<std::ptrdiff_t>(end));
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(e + 1), n.begin(), n.end());
          what = "number after name at " + std::to_string(at) + " set to " + std::string(n);
          return b;
        }
        at = find(b, "/", at + 1);
      }
      return mutate(in, rng, what);
    }
    default: {
      // Either the startxref value or an offset inside an xref table.
      auto sx = find_all(b, "startxref");
      auto entries = find_all(b, " 00000 n");
      const std::string n = odd_number(rng, b.size());
      if (!entries.empty() && (sx.empty() || rng() % 2 == 0)) {
        const std::size_t end = entries[rng() % entries.size()];
        if (end < 10) return mutate(in, rng, what);
        const std::size_t at = end - 10;
        std::string padded = n.size() < 10 ? std::string(10 - n.size(), '0') + n : n.substr(0, 10);
        std::copy(padded.begin(), padded.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        what = "xref entry at " + std::to_string(at) + " set to " + padded;
      } else if (!sx.empty()) {
        const std::size_t at = sx.back() + 9;
        replace_number(b, at, n);
        what = "startxref set to " + n;
      } else {
        return mutate(in, rng, what);
      }
      break;
    }
  }
  return b;
}

std::vector<PageGeometry> geometries_of(const PDFDocument& doc, const std::vector<std::size_t>& pages) {
  std::vector<PageGeometry> out;
  auto boxes = doc.page_mediaboxes();
  if (!boxes) return out;
  double doctop = 0;
  for (std::size_t i : pages) {
    if (i >= boxes->size()) return {};
    const auto& b = (*boxes)[i];
    PageGeometry g;
    g.mediabox = b;
    g.page_bbox = BBox{b[0], b[1], b[2], b[3]};
    g.initial_doctop = doctop;
    doctop += b[3] - b[1];
    out.push_back(g);
  }
  return out;
}

// The whole road over one input; each call must come back. Returns how many calls failed.
std::size_t run_road(const Bytes& bytes, const std::string& password, std::size_t maxpages) {
  std::size_t errors = 0;
  auto doc = PDFDocument::new_with_cache(bytes, password, PDFDocument::kDefaultObjectCacheCapacity);
  if (!doc) return 1;
  std::shared_ptr<const PDFDocument> shared = *doc;
  ExtractOptions options;
  options.password = password;
  options.maxpages = maxpages;
  if (!collect_pages(*shared, options.page_numbers, options.maxpages)) ++errors;
  if (!extract_text_with_document(shared, options)) ++errors;
  const std::vector<std::size_t> order = build_page_order(*shared, options).value();
  const std::vector<PageGeometry> geometries = geometries_of(*shared, order);
  if (geometries.size() == order.size()) {
    if (!extract_tables_with_document_geometries(shared, options, {}, geometries)) ++errors;
  }
  return errors;
}

void run_all(const std::vector<Input>& files) {
  ASSERT_FALSE(files.empty());
  const std::size_t per_file = env_size("QUARNEL_MUTATIONS", 24);
  const std::size_t maxpages = env_size("QUARNEL_MUTATION_PAGES", kMaxPages);
  const std::uint64_t seed = env_size("QUARNEL_MUTATION_SEED", 20261214);
  set_table_thread_count_for_testing(2);
  std::size_t runs = 0, failures = 0;
  // The slowest input is reported, so a near-hang is seen before it becomes a timeout.
  double slowest = 0;
  std::string slowest_what;
  for (const Input& f : files) {
    // The unmutated file first: it must come back too.
    failures += run_road(f.bytes, f.password, maxpages);
    std::mt19937_64 rng(seed ^ std::hash<std::string>{}(f.name));
    for (std::size_t i = 0; i < per_file; ++i) {
      std::string what;
      Bytes m = mutate(f.bytes, rng, what);
      // Every fourth input carries two damages at once.
      if (i % 4 == 3) {
        std::string second;
        m = mutate(m, rng, second);
        what += "; then " + second;
      }
      // Shown only if this input brings the program down.
      SCOPED_TRACE(f.name + ": " + what);
      if (std::getenv("QUARNEL_MUTATION_TRACE")) std::cerr << f.name << ": " << what << "\n";
      const auto start = std::chrono::steady_clock::now();
      failures += run_road(m, f.password, maxpages);
      const double secs =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (secs > slowest) {
        slowest = secs;
        slowest_what = f.name + ": " + what;
      }
      ++runs;
    }
  }
  set_table_thread_count_for_testing(0);
  std::cout << "[ info ] " << files.size() << " files, " << runs << " mutated inputs, "
            << failures << " calls returned an error; slowest " << slowest << " s (" << slowest_what
            << ")\n";
}

TEST(MutationTest, DamagedCorpusFilesAlwaysReturn) {
  const fs::path corpus = corpus_dir();
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "shared corpus not found at " << corpus;
  run_all(inputs(corpus, manifest_passwords(corpus)));
}

TEST(MutationTest, DamagedFixturesAlwaysReturn) {
  run_all(inputs(fs::path(QUARNEL_SOURCE_DIR) / "tests/fixtures", {}));
}

}  // namespace
}  // namespace quarnel
