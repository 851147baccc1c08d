#include "document/flate.hpp"

#include <pthread.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "utils/thread_state.hpp"

namespace quarnel {

namespace {

constexpr std::size_t kChunk = 32 * 1024;

// Memory running out is not damaged data: it is thrown, never read as a stream that ended early,
// so that a call reports it instead of a page with part of its content.
[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

// Each thread keeps one inflater and resets it for the next stream: setting one up allocates its
// state and window, and on a heap of many small blocks those allocations cost more than
// inflating a page's short content stream. A second inflater wanted while the thread's is in
// use (a chain of filters) is set up on its own.
struct ThreadInflater {
  z_stream zs{};
  bool ready = false;
  bool busy = false;
  // The first piece of output, reused too: most streams fit in it, and the result is copied
  // out of the pieces anyway.
  std::unique_ptr<std::uint8_t[]> first_piece;
  // The output pieces of streams inflated with places, kept for the next such stream.
  std::vector<std::unique_ptr<std::uint8_t[]>> spare_pieces;
  ThreadInflater() = default;
  ThreadInflater(const ThreadInflater&) = delete;
  ThreadInflater& operator=(const ThreadInflater&) = delete;
  ~ThreadInflater() {
    if (ready) inflateEnd(&zs);
  }
};

// A thread-local with a destructor has the C library allocate the destructor's record on the
// thread's first use, and end the process when that allocation fails. So the thread-local is a
// plain pointer, and the inflater is let go at the thread's exit through a key, whose slot the
// C library reports failing to set.
QUARNEL_THREAD_LOCAL ThreadInflater* thread_inflater = nullptr;
pthread_key_t inflater_key;
bool inflater_key_made = false;
pthread_once_t inflater_key_once = PTHREAD_ONCE_INIT;

void let_go_thread_inflater(void* p) {
  thread_inflater = nullptr;
  delete static_cast<ThreadInflater*>(p);
}

void make_inflater_key() {
  inflater_key_made = pthread_key_create(&inflater_key, let_go_thread_inflater) == 0;
}

// This thread's inflater, made on first use; null where no key could be made (the caller sets
// one up of its own and keeps no pieces).
ThreadInflater* this_threads_inflater() {
  if (thread_inflater != nullptr) return thread_inflater;
  pthread_once(&inflater_key_once, make_inflater_key);
  if (!inflater_key_made) return nullptr;
  auto made = std::make_unique<ThreadInflater>();
  if (pthread_setspecific(inflater_key, made.get()) != 0) out_of_memory();
  thread_inflater = made.release();
  return thread_inflater;
}

class Inflater {
 public:
  Inflater() {
    ThreadInflater* shared = this_threads_inflater();
    if (shared != nullptr && !shared->busy) {
      ThreadInflater& t = *shared;
      if (t.ready && inflateReset(&t.zs) != Z_OK) {
        inflateEnd(&t.zs);
        t.zs = z_stream{};
        t.ready = false;
      }
      if (!t.ready) {
        const int rc = inflateInit(&t.zs);
        if (rc == Z_MEM_ERROR) out_of_memory();
        t.ready = rc == Z_OK;
      }
      if (t.ready) {
        t.busy = true;
        shared_ = &t;
        zs_ = &t.zs;
        return;
      }
    }
    const int rc = inflateInit(&own_);
    if (rc == Z_MEM_ERROR) out_of_memory();
    if (rc == Z_OK) zs_ = &own_;
  }
  ~Inflater() {
    if (shared_ != nullptr) {
      shared_->busy = false;
    } else if (zs_ != nullptr) {
      inflateEnd(&own_);
    }
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return zs_ != nullptr; }
  z_stream& zs() { return *zs_; }
  // The thread's first piece of kChunk bytes, while this inflater is the thread's; else null.
  std::uint8_t* first_piece() {
    if (shared_ == nullptr) return nullptr;
    if (!shared_->first_piece) shared_->first_piece.reset(new std::uint8_t[kChunk]);
    return shared_->first_piece.get();
  }

 private:
  z_stream own_{};
  z_stream* zs_ = nullptr;
  ThreadInflater* shared_ = nullptr;
};

// Room for `n` more bytes. Capacities are powers of two (or `max_output` itself), so the last
// growth before the ceiling moves half of it, not nearly all of it into twice the ceiling.
void grow_for(std::vector<std::uint8_t>& out, std::size_t n, std::size_t max_output) {
  const std::size_t need = out.size() + n;
  if (need <= out.capacity()) return;
  std::size_t cap = std::max<std::size_t>(out.capacity(), kChunk);
  while (cap < need) cap = cap > max_output / 2 ? max_output : cap * 2;
  out.reserve(std::max(std::min(cap, max_output), need));
}

// Appends up to the room left under `max_output`; false once the limit is reached.
bool append_limited(std::vector<std::uint8_t>& out, const std::uint8_t* p, std::size_t n, std::size_t max_output) {
  std::size_t room = max_output > out.size() ? max_output - out.size() : 0;
  const std::size_t take = std::min(n, room);
  grow_for(out, take, max_output);
  out.insert(out.end(), p, p + take);
  return n < room;
}

// Output inflated straight into pieces, then copied once into a result of its exact size:
// growing one buffer by doubling copies the output about twice over and leaves the result
// holding up to twice its size. Past kMaxPiecedBytes the output goes on in one buffer grown by
// doubling after all, so that a stream near the decoded ceiling is never held twice over.
class InflatePieces {
 public:
  // `first` (when given): kChunk bytes lent for the first piece.
  explicit InflatePieces(std::size_t max_output, std::uint8_t* first = nullptr)
      : max_output_(max_output), first_(first) {}

  // Where the next output goes: the rest of the last piece, or a new one (pieces grow from
  // kChunk up to kLargestPiece); never empty. One byte past the ceiling is asked for, as a
  // chunk ending exactly there also ends the output (filled() drops that byte).
  std::span<std::uint8_t> room() {
    if (!spilled_ && total_ >= kMaxPiecedBytes) spill();
    if (spilled_) return scratch_;
    if (pieces_.empty() || pieces_.back().used == pieces_.back().size) {
      const std::size_t size =
          pieces_.empty() ? kChunk : std::min(pieces_.back().size * 2, kLargestPiece);
      if (pieces_.empty() && first_ != nullptr) {
        pieces_.push_back(Piece{nullptr, first_, size, 0});
      } else {
        // Left uninitialised: inflate writes it.
        std::unique_ptr<std::uint8_t[]> bytes(new std::uint8_t[size]);
        std::uint8_t* data = bytes.get();
        pieces_.push_back(Piece{std::move(bytes), data, size, 0});
      }
    }
    Piece& last = pieces_.back();
    const std::size_t rest = last.size - last.used;
    const std::size_t left = max_output_ - total_;
    return {last.data + last.used, left < rest ? left + 1 : rest};
  }
  // Takes `n` bytes written into the room; false once the ceiling is reached.
  bool filled(std::size_t n) {
    if (spilled_) return append_limited(whole_, scratch_.data(), n, max_output_);
    const std::size_t left = max_output_ - total_;
    const std::size_t take = std::min(n, left);
    pieces_.back().used += take;
    total_ += take;
    return n < left;
  }
  std::vector<std::uint8_t> join() {
    if (spilled_) return std::move(whole_);
    std::vector<std::uint8_t> out;
    out.reserve(total_);
    for (const Piece& p : pieces_) out.insert(out.end(), p.data, p.data + p.used);
    pieces_.clear();
    return out;
  }

 private:
  // Under the allocator's threshold for mapping memory of its own: pieces of one stream are
  // reused for the next, where larger ones were mapped afresh (and faulted in) each time.
  static constexpr std::size_t kLargestPiece = std::size_t{64} << 10;
  static constexpr std::size_t kMaxPiecedBytes = std::size_t{32} << 20;
  struct Piece {
    std::unique_ptr<std::uint8_t[]> bytes;  // null when lent
    std::uint8_t* data;
    std::size_t size;
    std::size_t used;
  };

  void spill() {
    grow_for(whole_, total_, max_output_);
    for (Piece& p : pieces_) {
      whole_.insert(whole_.end(), p.data, p.data + p.used);
      p.bytes.reset();
    }
    pieces_.clear();
    scratch_.resize(kChunk);
    spilled_ = true;
  }

  std::size_t max_output_;
  std::uint8_t* first_;
  std::vector<Piece> pieces_;
  std::size_t total_ = 0;
  // Past kMaxPiecedBytes: the output so far, and where each chunk is inflated before it is
  // appended.
  bool spilled_ = false;
  std::vector<std::uint8_t> whole_;
  std::vector<std::uint8_t> scratch_;
};

// One inflate stage of a chain: takes its input piece by piece and hands its output on as it
// comes, so that no stage's whole output is held while the next stage decodes it. Output past
// `max_output` is dropped; a decoder error ends the stage with what came out before it, which
// is what inflating the data again one byte at a time keeps (the salvage of flate_decode).
class InflateStage {
 public:
  using Sink = std::function<bool(const std::uint8_t*, std::size_t)>;  // false: wants no more

  InflateStage(std::size_t max_output, Sink sink) : max_output_(max_output), sink_(std::move(sink)) {
    done_ = !inf_.ok();
  }
  bool done() const { return done_; }

  // False once the stage wants no more input.
  bool feed(const std::uint8_t* p, std::size_t n) {
    if (done_) return false;
    z_stream& zs = inf_.zs();
    zs.next_in = const_cast<Bytef*>(p);
    zs.avail_in = static_cast<uInt>(n);
    std::uint8_t buf[kChunk];
    do {
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      const int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_MEM_ERROR) out_of_memory();
      const std::size_t produced = sizeof buf - zs.avail_out;
      const std::size_t room = max_output_ - written_;
      const std::size_t take = std::min(produced, room);
      written_ += take;
      if (take > 0 && !sink_(buf, take)) return finish();
      if (produced >= room) return finish();  // at the ceiling
      if (rc == Z_BUF_ERROR) break;           // no progress: it needs more input
      if (rc != Z_OK) return finish();        // stream end, or an error after its good prefix
    } while (zs.avail_in > 0 || zs.avail_out == 0);
    return true;
  }

 private:
  bool finish() {
    done_ = true;
    return false;
  }

  Inflater inf_;
  std::size_t max_output_;
  std::size_t written_ = 0;
  Sink sink_;
  bool done_ = false;
};

}  // namespace

std::vector<std::uint8_t> flate_decode(std::span<const std::uint8_t> data, std::size_t max_output) {
  {
    Inflater inf;
    if (!inf.ok()) return {};
    z_stream& zs = inf.zs();
    InflatePieces out(max_output, inf.first_piece());
    std::size_t pos = 0;
    int rc = Z_OK;
    while (true) {
      if (zs.avail_in == 0 && pos < data.size()) {
        std::size_t n = std::min<std::size_t>(data.size() - pos, kChunk);
        zs.next_in = const_cast<Bytef*>(data.data() + pos);
        zs.avail_in = static_cast<uInt>(n);
        pos += n;
      }
      const std::span<std::uint8_t> room = out.room();
      zs.next_out = room.data();
      zs.avail_out = static_cast<uInt>(room.size());
      rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_MEM_ERROR) out_of_memory();
      const std::size_t produced = room.size() - zs.avail_out;
      if (!out.filled(produced)) return out.join();  // at the ceiling
      if (rc == Z_STREAM_END) return out.join();
      if (rc != Z_OK) break;
      if (produced == 0 && zs.avail_in == 0 && pos >= data.size()) break;  // input ran out
    }
  }
  // The salvage starts over; the first attempt's output is let go before it.
  return decompress_corrupted(data, max_output);
}

std::vector<std::uint8_t> flate_decode_chain(std::span<const std::uint8_t> data, std::size_t stages,
                                             std::size_t max_output) {
  if (stages == 0) return {data.begin(), data.end()};
  if (stages == 1) return flate_decode(data, max_output);
  std::vector<std::uint8_t> out;
  {
    // The stages from last to first, each feeding the one after it.
    std::vector<std::unique_ptr<InflateStage>> chain(stages);
    chain[stages - 1] = std::make_unique<InflateStage>(
        max_output, [&](const std::uint8_t* p, std::size_t n) {
          append_limited(out, p, n, max_output);
          return true;
        });
    for (std::size_t k = stages - 1; k-- > 0;) {
      InflateStage* next = chain[k + 1].get();
      chain[k] = std::make_unique<InflateStage>(
          max_output, [next](const std::uint8_t* p, std::size_t n) { return next->feed(p, n); });
    }
    for (std::size_t pos = 0; pos < data.size() && !chain[0]->done();) {
      const std::size_t n = std::min<std::size_t>(data.size() - pos, kChunk);
      chain[0]->feed(data.data() + pos, n);
      pos += n;
    }
  }
  return out;
}

std::vector<std::uint8_t> decompress_corrupted(std::span<const std::uint8_t> data, std::size_t max_output) {
  std::vector<std::uint8_t> out;
  {
    Inflater inf;
    if (!inf.ok()) return out;
    z_stream& zs = inf.zs();
    std::uint8_t buf[4096];
    std::size_t pos = 0;
    while (pos < data.size()) {
      uLong in_before = zs.total_in;
      zs.next_in = const_cast<Bytef*>(data.data() + pos);
      zs.avail_in = 1;
      zs.next_out = buf;
      zs.avail_out = sizeof buf;
      int rc = inflate(&zs, Z_NO_FLUSH);
      if (rc == Z_MEM_ERROR) out_of_memory();
      std::size_t produced = sizeof buf - zs.avail_out;
      if (!append_limited(out, buf, produced, max_output)) break;
      std::size_t consumed = zs.total_in - in_before;
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) break;
      pos += consumed == 0 ? 1 : consumed;
      if (rc == Z_STREAM_END) break;
    }
  }
  return out;
}

namespace {

constexpr std::size_t kWindowBytes = std::size_t{32} << 10;

// Bit `at` of `data` (bits run from the low bit of each byte); 0 past its end.
unsigned bit_of(std::span<const std::uint8_t> data, std::uint64_t at) {
  const std::uint64_t byte = at >> 3;
  return byte < data.size() ? (data[byte] >> (at & 7)) & 1u : 0u;
}

// Eight bits of `data` from bit `at` on.
std::uint8_t byte_at_bit(std::span<const std::uint8_t> data, std::uint64_t at) {
  const std::uint64_t byte = at >> 3;
  const unsigned shift = static_cast<unsigned>(at & 7);
  unsigned v = byte < data.size() ? data[byte] : 0u;
  if (shift != 0 && byte + 1 < data.size()) v |= static_cast<unsigned>(data[byte + 1]) << 8;
  return static_cast<std::uint8_t>(v >> shift);
}

// Deflates the windows of one stream's places, one after another with one deflater, so that its
// tables are set up once, not once a window.
class WindowDeflater {
 public:
  WindowDeflater() = default;
  ~WindowDeflater() {
    if (ok_) deflateEnd(&zs_);
  }
  WindowDeflater(const WindowDeflater&) = delete;
  WindowDeflater& operator=(const WindowDeflater&) = delete;

  std::vector<std::uint8_t> deflate_window(const std::uint8_t* p, std::size_t n) {
    if (!ok_ && !tried_) {
      tried_ = true;
      // A hash table sized for a window, not the default four times larger: it is cleared for
      // every window, which cost as much as deflating it.
      const int rc = deflateInit2(&zs_, 1, Z_DEFLATED, -15, 6, Z_DEFAULT_STRATEGY);
      if (rc == Z_MEM_ERROR) out_of_memory();
      ok_ = rc == Z_OK;
    }
    std::vector<std::uint8_t> out;
    if (ok_ && deflateReset(&zs_) == Z_OK) {
      out.resize(deflateBound(&zs_, static_cast<uLong>(n)));
      zs_.next_in = const_cast<Bytef*>(p);
      zs_.avail_in = static_cast<uInt>(n);
      zs_.next_out = out.data();
      zs_.avail_out = static_cast<uInt>(out.size());
      const int rc = deflate(&zs_, Z_FINISH);
      if (rc == Z_MEM_ERROR) out_of_memory();
      if (rc == Z_STREAM_END && zs_.total_out < n) {
        out.resize(zs_.total_out);
        out.shrink_to_fit();
        return out;
      }
    }
    return std::vector<std::uint8_t>(p, p + n);  // kept as it is
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
  bool tried_ = false;
};

class RawInflater {
 public:
  RawInflater() {
    const int rc = inflateInit2(&zs_, -15);
    if (rc == Z_MEM_ERROR) out_of_memory();
    ok_ = rc == Z_OK;
  }
  ~RawInflater() {
    if (ok_) inflateEnd(&zs_);
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& zs() { return zs_; }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

}  // namespace

std::uint64_t FlateIndex::bytes() const {
  std::uint64_t n = sizeof(FlateIndex) + points.capacity() * sizeof(FlateAccessPoint) +
                    headers.capacity() * sizeof(Header);
  for (const FlateAccessPoint& p : points) n += p.window.capacity();
  for (const Header& h : headers) n += h.bits.capacity();
  return n;
}

std::optional<IndexedInflate> flate_decode_indexed(std::span<const std::uint8_t> data,
                                                   std::size_t max_output, std::size_t spacing,
                                                   std::size_t head, const FlateStarts& starts,
                                                   bool windows) {
  if (data.size() > std::numeric_limits<uInt>::max() || spacing == 0) return std::nullopt;
  // Its zlib header is read here and its deflate data inflated raw: the check value after it
  // costs as much as inflating, and a stream whose check value is wrong or cut short gives the
  // same bytes from flate_decode's salvage. A preset dictionary, or a header that is not
  // zlib's, is left to flate_decode.
  constexpr std::size_t kZlibHeader = 2;
  if (data.size() < kZlibHeader || (data[0] & 0x0F) != 8 || (data[0] >> 4) > 7 || (data[1] & 0x20) != 0 ||
      (unsigned{data[0]} * 256 + data[1]) % 31 != 0)
    return std::nullopt;
  RawInflater inf;
  if (!inf.ok()) return std::nullopt;
  z_stream& zs = inf.zs();
  zs.next_in = const_cast<Bytef*>(data.data() + kZlibHeader);
  zs.avail_in = static_cast<uInt>(data.size() - kZlibHeader);
  IndexedInflate result;
  FlateIndex& index = result.index;
  std::size_t produced = 0;
  // The output in pieces below the allocator's threshold for mapping memory of its own (so
  // that they are reused, not mapped and faulted in afresh), joined once at the end.
  constexpr std::size_t kPiece = std::size_t{64} << 10;
  std::vector<std::unique_ptr<std::uint8_t[]>> pieces;
  // Pieces of the streams before, kept by the thread up to a bound: freed, they left the
  // allocator's top free and it gave them back to the system, so that every stream faulted its
  // pieces in afresh, as many faults as it has pages.
  constexpr std::size_t kMostSparePieces = 64;
  std::vector<std::unique_ptr<std::uint8_t[]>> no_spares;
  ThreadInflater* thread_state = this_threads_inflater();
  auto& spare_pieces = thread_state != nullptr ? thread_state->spare_pieces : no_spares;
  spare_pieces.reserve(kMostSparePieces);
  auto copy_out = [&](std::size_t from, std::size_t n, std::uint8_t* to) {
    while (n > 0) {
      const std::size_t in_piece = from % kPiece;
      const std::size_t take = std::min(n, kPiece - in_piece);
      std::memcpy(to, pieces[from / kPiece].get() + in_piece, take);
      to += take;
      from += take;
      n -= take;
    }
  };
  std::vector<std::uint8_t> scratch;
  std::uint64_t block_start = kZlibHeader * 8;
  std::uint64_t header_end = block_start;
  // The current block's header, once a place inside the block needs it: only those are kept,
  // however many blocks the stream has.
  std::uint32_t header = FlateAccessPoint::kNoHeader;
  bool stored = false;
  auto block_header = [&]() {
    if (header != FlateAccessPoint::kNoHeader) return header;
    FlateIndex::Header h;
    h.nbits = static_cast<std::size_t>(header_end - block_start);
    h.bits.assign((h.nbits + 7) / 8, 0);
    for (std::size_t i = 0; i < h.bits.size(); ++i) h.bits[i] = byte_at_bit(data, block_start + 8 * i);
    if (h.nbits % 8 != 0) h.bits.back() &= static_cast<std::uint8_t>((1u << (h.nbits % 8)) - 1);
    header = static_cast<std::uint32_t>(index.headers.size());
    index.headers.push_back(std::move(h));
    return header;
  };
  int stalls = 0;
  // The windows are made from the output once it is whole, when asked for.
  auto add_point = [&](std::uint64_t bit, std::size_t at, std::uint32_t in_block) {
    FlateAccessPoint p;
    p.bit = bit;
    p.out = at;
    p.header = in_block;
    p.window_size = static_cast<std::uint32_t>(std::min(at, kWindowBytes));
    index.points.push_back(std::move(p));
  };
  // Starts that stand apart, once known, and the next one not yet passed.
  std::vector<std::size_t> apart;
  std::size_t next_apart = 0;
  bool asked = !starts;
  auto next_point = [&]() {
    const std::size_t last = index.points.back().out;
    while (next_apart < apart.size() && apart[next_apart] <= last) ++next_apart;
    const std::size_t due = last + spacing;
    return next_apart < apart.size() ? std::min(due, apart[next_apart]) : due;
  };
  auto ask = [&]() {
    asked = true;
    scratch.resize(head);
    copy_out(0, head, scratch.data());
    std::vector<std::size_t> all = starts(std::span<const std::uint8_t>(scratch.data(), head));
    for (std::size_t i = 1; i < all.size(); ++i)
      if (all[i] >= all[i - 1] + spacing / 4) apart.push_back(all[i]);
  };
  // Raw inflate does not stop before its first block: the first place is where it starts.
  add_point(block_start, 0, FlateAccessPoint::kNoHeader);
  while (true) {
    // Stop where a place is due, so that it falls near every `spacing` bytes of output; a place
    // not to be had there (inside a stored block) is tried again a little further on.
    std::size_t room = kChunk * 2;
    if (!index.points.empty()) {
      const std::size_t due = next_point();
      room = due > produced ? std::min(room, due - produced) : std::size_t{4096};
    }
    if (produced > max_output) return std::nullopt;
    if (!asked && head > produced) room = std::min(room, head - produced);
    room = std::min(room, max_output + 1 - produced);
    if (produced % kPiece == 0 && produced / kPiece == pieces.size()) {
      if (!spare_pieces.empty()) {
        pieces.push_back(std::move(spare_pieces.back()));
        spare_pieces.pop_back();
      } else {
        pieces.push_back(std::unique_ptr<std::uint8_t[]>(new std::uint8_t[kPiece]));  // inflate writes it
      }
    }
    room = std::min(room, kPiece - produced % kPiece);
    zs.next_out = pieces.back().get() + produced % kPiece;
    zs.avail_out = static_cast<uInt>(room);
    const uInt in_before = zs.avail_in;
    int rc = inflate(&zs, Z_TREES);
    if (rc == Z_MEM_ERROR) out_of_memory();
    const std::size_t made_now = room - zs.avail_out;
    produced += made_now;
    if (produced > max_output) return std::nullopt;
    // Raw, it ends with its last block, whatever follows (a check value cut short, its last
    // byte taken for a line end before "endstream", say: flate_decode's salvage gives every
    // byte out, as here).
    if (rc == Z_STREAM_END) break;
    // A stop at a block's start or at the end of its header may take no new input and write
    // nothing (its bits were at hand already), which inflate reports as no progress; the next
    // call goes on from there. A few times in a row without progress, it is stuck.
    if (rc == Z_BUF_ERROR && zs.avail_in > 0 && stalls++ < 4) rc = Z_OK;
    if (made_now > 0 || zs.avail_in != in_before) stalls = 0;
    if (!asked && produced >= head && rc == Z_OK) ask();
    if (rc != Z_OK) return std::nullopt;  // damaged, or the input ran out: flate_decode's
    const std::uint64_t bit =
        (std::uint64_t{zs.total_in} + kZlibHeader) * 8 - static_cast<unsigned>(zs.data_type & 63);
    if ((zs.data_type & 128) != 0) {
      // Between blocks: the next one starts here, read whole from its header on.
      block_start = header_end = bit;
      header = FlateAccessPoint::kNoHeader;
      if (index.points.empty() || produced >= next_point())
        add_point(bit, produced, FlateAccessPoint::kNoHeader);
      continue;
    }
    if ((zs.data_type & 256) != 0) {
      // A block's header was just read: kept, for places inside the block.
      stored = bit_of(data, block_start + 1) == 0 && bit_of(data, block_start + 2) == 0;
      header_end = bit;
      if (!stored && produced >= next_point()) add_point(bit, produced, block_header());
      continue;
    }
    if (index.points.empty() || produced < next_point() || stored || header_end <= block_start)
      continue;
    // Inside a block: the place is the start of the code being read, whose output (part of a
    // match) may be partly written already.
    const long mark = inflateMark(&zs);
    const long back = mark >= 0 ? mark >> 16 : -1;
    if (back < 0) continue;
    const auto emitted = static_cast<std::size_t>(mark & 0xFFFF);
    if (emitted > produced || static_cast<std::uint64_t>(back) > bit) continue;
    const std::size_t at = produced - emitted;
    if (at <= index.points.back().out) continue;
    add_point(bit - static_cast<std::uint64_t>(back), at, block_header());
  }
  std::vector<std::uint8_t>& out = result.data;
  out.reserve(produced);
  for (std::size_t at = 0; at < produced; at += kPiece) {
    const std::uint8_t* piece = pieces[at / kPiece].get();
    out.insert(out.end(), piece, piece + std::min(kPiece, produced - at));
    if (spare_pieces.size() < kMostSparePieces) spare_pieces.push_back(std::move(pieces[at / kPiece]));
    pieces[at / kPiece].reset();
  }
  index.points.shrink_to_fit();
  index.headers.shrink_to_fit();
  if (windows) flate_make_windows(index, out);
  return result;
}

void flate_make_windows(FlateIndex& index, std::span<const std::uint8_t> data,
                        std::span<const std::size_t> read_from) {
  WindowDeflater windows;
  auto make = [&](FlateAccessPoint& p) {
    if (p.window_size == 0 || !p.window.empty() || p.out > data.size() || p.window_size > p.out) return;
    p.window = windows.deflate_window(data.data() + (p.out - p.window_size), p.window_size);
  };
  if (read_from.empty()) {
    for (FlateAccessPoint& p : index.points) make(p);
    return;
  }
  // Only the last place at or before each start: no read starts from any other.
  for (std::size_t at : read_from) {
    auto after = std::upper_bound(index.points.begin(), index.points.end(), at,
                                  [](std::size_t x, const FlateAccessPoint& p) { return x < p.out; });
    if (after != index.points.begin()) make(*std::prev(after));
  }
}

std::optional<IndexedDeflate> flate_encode_indexed(std::span<const std::uint8_t> data,
                                                   std::size_t spacing,
                                                   std::span<const std::size_t> starts) {
  z_stream zs{};
  // Level 1: these bytes are deflated once, when their decoded copy is let go, and read a
  // stretch at a time after.
  const int init = deflateInit2(&zs, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  if (init == Z_MEM_ERROR) out_of_memory();
  if (init != Z_OK) return std::nullopt;
  struct End {
    z_stream& zs;
    ~End() { deflateEnd(&zs); }
  } end{zs};
  IndexedDeflate result;
  std::vector<std::uint8_t>& out = result.data;
  out.reserve(data.size() / 4 + 1024);
  std::uint8_t buffer[16384];
  // Deflates `n` bytes from `at`, ending with `flush`.
  auto deflate_piece = [&](std::size_t at, std::size_t n, int flush) -> bool {
    zs.next_in = const_cast<Bytef*>(data.data() + at);
    zs.avail_in = static_cast<uInt>(n);
    while (true) {
      zs.next_out = buffer;
      zs.avail_out = sizeof buffer;
      const int rc = deflate(&zs, flush);
      if (rc == Z_MEM_ERROR) out_of_memory();
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return false;
      out.insert(out.end(), buffer, buffer + (sizeof buffer - zs.avail_out));
      if (rc == Z_STREAM_END || (zs.avail_in == 0 && zs.avail_out != 0)) return true;
    }
  };
  spacing = std::max<std::size_t>(spacing, 4);
  std::size_t at = 0;
  auto next_start = starts.begin();
  while (true) {
    // A full flush leaves the output at a byte's start, with nothing after it reaching back.
    result.index.points.push_back(FlateAccessPoint{std::uint64_t{out.size()} * 8, at,
                                                   FlateAccessPoint::kNoHeader, 0, {}});
    std::size_t to = data.size() - at > spacing ? at + spacing : data.size();
    while (next_start != starts.end() && *next_start < at + spacing / 4) ++next_start;
    if (next_start != starts.end() && *next_start < to) to = *next_start;
    const bool last = to >= data.size();
    // Pieces of at most the spacing, which fits in zlib's count of input.
    if (!deflate_piece(at, to - at, last ? Z_FINISH : Z_FULL_FLUSH)) return std::nullopt;
    if (last) break;
    at = to;
  }
  out.shrink_to_fit();
  result.index.points.shrink_to_fit();
  return result;
}

std::optional<std::vector<std::uint8_t>> flate_read_range(std::span<const std::uint8_t> data,
                                                          const FlateIndex& index, std::size_t from,
                                                          std::size_t to, std::uint64_t* inflated) {
  if (inflated != nullptr) *inflated = 0;
  if (index.points.empty() || to < from) return std::nullopt;
  auto after = std::upper_bound(index.points.begin(), index.points.end(), from,
                                [](std::size_t at, const FlateAccessPoint& p) { return at < p.out; });
  if (after == index.points.begin()) return std::nullopt;
  const FlateAccessPoint& point = *std::prev(after);
  if (point.window_size > 0 && point.window.empty()) return std::nullopt;  // windows not made
  RawInflater inf;
  if (!inf.ok()) return std::nullopt;
  z_stream& zs = inf.zs();
  if (point.window_size > 0) {
    std::vector<std::uint8_t> window(point.window_size);
    if (point.window.size() == point.window_size) {
      window = point.window;
    } else {
      RawInflater win;
      if (!win.ok()) return std::nullopt;
      win.zs().next_in = const_cast<Bytef*>(point.window.data());
      win.zs().avail_in = static_cast<uInt>(point.window.size());
      win.zs().next_out = window.data();
      win.zs().avail_out = point.window_size;
      const int rc = inflate(&win.zs(), Z_FINISH);
      if (rc == Z_MEM_ERROR) out_of_memory();
      if (rc != Z_STREAM_END || win.zs().total_out != point.window_size) return std::nullopt;
    }
    if (inflateSetDictionary(&zs, window.data(), point.window_size) != Z_OK) return std::nullopt;
  }
  // The input: the block's header (for a place inside a block), then the stream's bits from
  // the place on, made into bytes a piece at a time.
  const FlateIndex::Header* header =
      point.header < index.headers.size() ? &index.headers[point.header] : nullptr;
  const std::uint64_t head_bits = header != nullptr ? header->nbits : 0;
  const std::uint64_t total_bits = head_bits + (std::uint64_t{data.size()} * 8 - std::min<std::uint64_t>(point.bit, std::uint64_t{data.size()} * 8));
  std::uint64_t made_bits = 0;
  std::uint8_t in[16384];
  // Made a piece at a time, small first: a read usually needs little of the input.
  std::size_t piece = 1024;
  // A place at a byte's start outside a block reads the stream's own bytes as they stand.
  if (head_bits == 0 && point.bit % 8 == 0 && point.bit / 8 <= data.size()) {
    const std::size_t at = static_cast<std::size_t>(point.bit / 8);
    zs.next_in = const_cast<Bytef*>(data.data() + at);
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(data.size() - at, std::numeric_limits<uInt>::max()));
    made_bits = total_bits;
  }
  std::vector<std::uint8_t> out(to - point.out);
  std::size_t produced = 0;
  while (produced < out.size()) {
    if (zs.avail_in == 0) {
      if (made_bits >= total_bits) return std::nullopt;  // the stream ended before `to`
      std::size_t n = 0;
      const std::size_t limit = std::min(piece, sizeof in);
      piece *= 2;
      for (; n < limit && made_bits < total_bits; ++n, made_bits += 8) {
        if (made_bits >= head_bits) {
          in[n] = byte_at_bit(data, point.bit + made_bits - head_bits);
        } else if (made_bits + 8 <= head_bits) {
          in[n] = header->bits[made_bits / 8];
        } else {
          unsigned v = 0;
          for (unsigned b = 0; b < 8; ++b) {
            const std::uint64_t at = made_bits + b;
            const unsigned one = at < head_bits ? (header->bits[at / 8] >> (at % 8)) & 1u
                                                : bit_of(data, point.bit + at - head_bits);
            v |= one << b;
          }
          in[n] = static_cast<std::uint8_t>(v);
        }
      }
      zs.next_in = in;
      zs.avail_in = static_cast<uInt>(n);
    }
    const std::size_t room = std::min<std::size_t>(out.size() - produced, std::size_t{1} << 30);
    zs.next_out = out.data() + produced;
    zs.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_MEM_ERROR) out_of_memory();
    produced += room - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::nullopt;
  }
  if (inflated != nullptr) *inflated = produced;
  if (produced < out.size()) return std::nullopt;
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(from - point.out));
  return out;
}

int paeth_predictor(int a, int b, int c) {
  int p = a + b - c;
  int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  if (pb <= pc) return b;
  return c;
}

std::vector<std::uint8_t> apply_png_predictor(std::vector<std::uint8_t> data, std::int64_t colors,
                                              std::int64_t bits_per_component, std::int64_t columns) {
  std::int64_t bits_per_pixel = 0;
  std::int64_t row_bits = 0;
  if (colors < 0 || bits_per_component < 0 || columns < 0 ||
      __builtin_mul_overflow(colors, bits_per_component, &bits_per_pixel) ||
      __builtin_mul_overflow(bits_per_pixel, columns, &row_bits) || row_bits > INT64_MAX - 7)
    return data;
  std::size_t bpp = std::max<std::size_t>(static_cast<std::size_t>(bits_per_pixel / 8), 1);
  auto row_bytes = static_cast<std::size_t>((row_bits + 7) / 8);
  std::vector<std::uint8_t> out;
  if (row_bytes >= data.size()) return out;  // not even one complete row
  out.reserve(data.size());
  std::vector<std::uint8_t> prev(row_bytes, 0);
  std::vector<std::uint8_t> row(row_bytes, 0);
  for (std::size_t start = 0; start < data.size(); start += row_bytes + 1) {
    if (data.size() - start < row_bytes + 1) break;
    std::uint8_t filter = data[start];
    const std::uint8_t* raw = data.data() + start + 1;
    for (std::size_t i = 0; i < row_bytes; ++i) {
      int left = i >= bpp ? row[i - bpp] : 0;
      int up = prev[i];
      int up_left = i >= bpp ? prev[i - bpp] : 0;
      int v = raw[i];
      switch (filter) {
        case 1: v += left; break;
        case 2: v += up; break;
        case 3: v += (left + up) / 2; break;
        case 4: v += paeth_predictor(left, up, up_left); break;
        default: break;
      }
      row[i] = static_cast<std::uint8_t>(v);
    }
    out.insert(out.end(), row.begin(), row.end());
    std::swap(prev, row);
  }
  return out;
}

}  // namespace quarnel
