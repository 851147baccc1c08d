// Cost of decryption: opens a large document and its encrypted twins, then resolves every
// object and decodes every stream, against the same work on the plain file. Inputs come from
// bench/make_security_bench_data.sh. Run pinned to one core:
//   taskset -c 0 build/py/security_bench [data dir] [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "document/pdf_document.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Reads in binary mode so the PDF bytes arrive unchanged.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Figures of one pass: open_ms covers opening with the password, walk_ms covers loading the
// objects and decoding their streams. run_once fills it, and main keeps the lowest times in a
// second one.
struct Run {
  double open_ms = 0;
  double walk_ms = 0;
  std::size_t streams = 0;
  std::size_t decoded_bytes = 0;
};

// One fresh document per run, so that every object is loaded (and decrypted) again.
bool run_once(const quarnel::PdfBytes& bytes, const char* password, Run& out) {
  const auto t0 = Clock::now();
  auto doc = quarnel::PDFDocument::new_from_bytes_with_cache(bytes, password, 1024);
  if (!doc) {
    std::fprintf(stderr, "open failed: %s\n", doc.error().to_string().c_str());
    return false;
  }
  const auto t1 = Clock::now();
  // Reset only after a successful open, so a failed one leaves `out` as the caller passed it.
  out.streams = out.decoded_bytes = 0;
  for (std::uint32_t objid : (*doc)->get_objids()) {
    auto obj = (*doc)->getobj_shared(objid);
    // An object that cannot be resolved is skipped and does not fail the run.
    if (!obj) continue;
    if (const quarnel::PDFStream* s = (*obj)->if_stream()) {
      auto data = (*doc)->decode_stream(*s);
      if (data) out.decoded_bytes += data->size();
      // Counted whether or not decoding succeeded, while decoded_bytes grows only on success; a
      // stream that fails to decode shows up in the count alone.
      ++out.streams;
    }
  }
  const auto t2 = Clock::now();
  out.open_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  out.walk_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "bench/data";
  // atoi gives 0 for text that is not a number; the floor of 1 guarantees one run, without which
  // `best` would print its 1e300 starting values.
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // The plain file must stay first: the walk time of the first input becomes the baseline for the
  // ratios of the others.
  struct Input {
    const char* file;
    const char* password;
  } inputs[] = {{"security-plain.pdf", ""},
                {"security-r4-rc4.pdf", "user"},
                {"security-r4-aes.pdf", "user"},
                {"security-r6-aes.pdf", "user"}};
  double plain_ms = 0;
  for (const auto& in : inputs) {
    const auto path = dir / in.file;
    if (!std::filesystem::exists(path)) {
      std::fprintf(stderr, "%s missing: run bench/make_security_bench_data.sh\n", path.c_str());
      return 1;
    }
    const std::string raw = slurp(path);
    // Reading and copying happen once per input, outside the timed part, and each repetition opens
    // the same bytes.
    const auto bytes = quarnel::PdfBytes::copy_of(std::string_view(raw));
    // Starting times far above a real run, so the first repetition replaces them.
    Run best{1e300, 1e300, 0, 0};
    for (int r = 0; r < reps; ++r) {
      Run run;
      if (!run_once(bytes, in.password, run)) return 1;
      // The two minima are taken separately and may come from different repetitions; the stream
      // and byte counts go with the fastest walk.
      best.open_ms = std::min(best.open_ms, run.open_ms);
      if (run.walk_ms < best.walk_ms) {
        best.walk_ms = run.walk_ms;
        best.streams = run.streams;
        best.decoded_bytes = run.decoded_bytes;
      }
    }
    // Zero means no baseline yet. With a plain walk of 200 ms, an encrypted one of 250 ms prints
    // as 1.25x.
    if (plain_ms == 0) plain_ms = best.walk_ms;
    std::printf("%-22s open %8.2f ms  walk+decode %8.2f ms  (%zu streams, %.1f MB)  %.2fx plain\n",
                in.file, best.open_ms, best.walk_ms, best.streams, best.decoded_bytes / 1e6,
                best.walk_ms / plain_ms);
  }
  return 0;
}
