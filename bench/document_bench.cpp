// Document structure throughput on generated files: opening through the rebuild scan, and
// resolving every object of a file whose objects sit in Flate-compressed object streams (the
// case the decoded-object-stream cache serves), with the object cache on and off.
// Run with `taskset -c 0` for per-core figures.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "document/pdf_document.hpp"

using namespace quarnel;
using Clock = std::chrono::steady_clock;

namespace {

std::string deflate_bytes(const std::string& data) {
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()), data.size());
  out.resize(len);
  return out;
}

// `streams` object streams of `per_stream` small dictionaries each, with no cross-reference
// data at all: the rebuild scan and the object-stream index find everything.
std::string objstm_file(std::uint32_t streams, std::uint32_t per_stream) {
  std::string out = "%PDF-1.7\n";
  std::uint32_t next_id = 1;
  for (std::uint32_t s = 0; s < streams; ++s) {
    std::string header, body;
    for (std::uint32_t k = 0; k < per_stream; ++k) {
      header += std::to_string(next_id++) + " " + std::to_string(body.size()) + " ";
      body += "<< /Type /Thing /Index " + std::to_string(k) + " /Name (object " + std::to_string(k) + ") >> ";
    }
    std::string data = deflate_bytes(header + body);
    out += std::to_string(1000000 + s) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(per_stream) + " /First " +
           std::to_string(header.size()) + " /Filter /FlateDecode /Length " + std::to_string(data.size()) +
           " >>\nstream\n" + data + "\nendstream\nendobj\n";
  }
  return out;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  const std::uint32_t streams = 200, per_stream = 100;
  std::string file = objstm_file(streams, per_stream);
  PdfBytes bytes = PdfBytes::from_string(std::move(file));

  auto t0 = Clock::now();
  auto doc = PDFDocument::new_from_bytes_with_cache(bytes, "", 1024);
  double open_s = seconds_since(t0);
  if (!doc) return 1;
  std::printf("open (rebuild scan) of %.1f MB: %.2f ms\n", bytes.size() / 1e6, open_s * 1e3);

  for (std::size_t capacity : {std::size_t{0}, std::size_t{1024}}) {
    auto d = PDFDocument::new_from_bytes_with_cache(bytes, "", capacity);
    if (!d) return 1;
    t0 = Clock::now();
    std::size_t found = 0;
    for (int round = 0; round < 2; ++round)
      for (std::uint32_t id = 1; id <= streams * per_stream; ++id) found += (*d)->getobj_shared(id).has_value();
    double s = seconds_since(t0);
    std::printf("resolve %zu objects from object streams, object cache %zu: %.2f ms (%.2f us/object)\n", found,
                capacity, s * 1e3, s * 1e6 / found);
  }
  return 0;
}
