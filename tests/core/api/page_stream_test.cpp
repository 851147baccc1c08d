#include "api/page_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <thread>

#include "api/channel.hpp"
#include "api/drain_stream.hpp"
#include "document/page_index.hpp"
#include "utils/made_counts.hpp"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

std::vector<std::size_t> iota(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// A job that makes an empty page numbered index + 1, counting its calls; `fail_at` fails.
struct FakeJob {
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  std::size_t fail_at = SIZE_MAX;

  PageStreamJob make() const {
    return [calls = calls, fail_at = fail_at](PageArena&, std::size_t idx) -> Result<LTPage> {
      calls->fetch_add(1);
      if (idx == fail_at) return fail(PdfError::syntax_error("page " + std::to_string(idx)));
      return LTPage(static_cast<std::int32_t>(idx + 1), Rect{0, 0, 10, 10}, 0.0);
    };
  }
};

// Waits (bounded) until `pred` holds.
template <typename Pred>
bool eventually(Pred pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

TEST(PageStreamTest, YieldsInOrderWhateverTheArrivalOrder) {
  // Pages in a non-ascending order with 4 workers: the stream follows the given order.
  std::vector<std::size_t> order = {5, 0, 9, 3, 7, 1, 8, 2, 6, 4};
  FakeJob job;
  auto stream = PageStream::start(order, 4, job.make());
  ASSERT_TRUE(stream);
  std::vector<std::int32_t> got;
  while (auto page = stream->next()) {
    ASSERT_TRUE(*page);
    got.push_back((*page)->pageid);
  }
  EXPECT_EQ(got, (std::vector<std::int32_t>{6, 1, 10, 4, 8, 2, 9, 3, 7, 5}));
  EXPECT_FALSE(stream->next());
}

TEST(PageStreamTest, EmptyOrderEndsAtOnce) {
  FakeJob job;
  auto stream = PageStream::start({}, 4, job.make());
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->next());
  EXPECT_EQ(job.calls->load(), 0);
}

TEST(PageStreamTest, FailureAtPageThreeEndsAfterTheError) {
  for (std::size_t threads : {1u, 3u, 8u}) {
    FakeJob job;
    job.fail_at = 3;
    auto stream = PageStream::start(iota(10), threads, job.make());
    ASSERT_TRUE(stream);
    for (std::int32_t id = 1; id <= 3; ++id) {
      auto page = stream->next();
      ASSERT_TRUE(page && *page) << threads;
      EXPECT_EQ((*page)->pageid, id);
    }
    auto err = stream->next();
    ASSERT_TRUE(err);
    ASSERT_FALSE(*err);
    EXPECT_EQ(err->error().to_string(), "PDF syntax error: page 3");
    EXPECT_FALSE(stream->next());
    EXPECT_FALSE(stream->next());
  }
}

// Memory running out once, in a page's job, in the weighing between pages (the worker stops), or
// in the first worker's start: that page is an OutOfMemory error, then it comes again and every
// later page follows, as without the failure.
TEST(PageStreamTest, AfterRunningOutOfMemoryThePageComesAgainAndTheRest) {
  enum class Where { Job, Weigh };
  for (Where where : {Where::Job, Where::Weigh}) {
    for (std::size_t threads : {1u, 3u}) {
      auto failed = std::make_shared<std::atomic<bool>>(false);
      auto once = [failed](std::size_t idx) {
        if (idx == 6 && !failed->exchange(true)) throw std::bad_alloc();
      };
      PageStreamJob job = [where, once](PageArena&, std::size_t idx) -> Result<LTPage> {
        if (where == Where::Job) once(idx);
        return LTPage(static_cast<std::int32_t>(idx + 1), Rect{0, 0, 10, 10}, 0.0);
      };
      PageStream::Weigh weigh = [where, once](const LTPage& page) -> std::size_t {
        if (where == Where::Weigh) once(static_cast<std::size_t>(page.pageid - 1));
        return 1;
      };
      auto stream = PageStream::start(iota(40), threads, job, weigh);
      ASSERT_TRUE(stream);
      std::vector<std::int32_t> got;
      int errors = 0;
      while (auto page = stream->next()) {
        if (!*page) {
          EXPECT_EQ(page->error().kind(), PdfError::Kind::OutOfMemory);
          EXPECT_EQ(got.size(), 6u);
          ++errors;
          continue;
        }
        got.push_back((*page)->pageid);
      }
      std::vector<std::int32_t> all(40);
      for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int32_t>(i + 1);
      EXPECT_EQ(got, all);
      EXPECT_EQ(errors, 1);
      EXPECT_EQ(stream->generations(), 2u);
    }
  }
}

TEST(PageStreamTest, ChannelHoldsAtMostFiftyWhileTheConsumerWaits) {
  // Two workers, nobody reading: 50 pages fill the channel and each worker blocks in its send
  // with one more finished page; no further page is laid out.
  FakeJob job;
  auto stream = PageStream::start(iota(120), 2, job.make());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(eventually([&] { return job.calls->load() >= 52; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(job.calls->load(), 52);
  std::int32_t expect = 1;
  while (auto page = stream->next()) {
    ASSERT_TRUE(*page);
    EXPECT_EQ((*page)->pageid, expect++);
  }
  EXPECT_EQ(expect, 121);
  EXPECT_EQ(job.calls->load(), 120);
}

TEST(PageStreamTest, AStreamDrainedToAListWakesItsOwnerForBatchesNotEachPage) {
  // Pages of 50 microseconds each, which the owner takes faster than four workers make them:
  // an owner woken for each page slept once a page.
  constexpr std::size_t kPages = 3000;
  PageStreamJob job = [](PageArena&, std::size_t idx) -> Result<LTPage> {
    const auto until = std::chrono::steady_clock::now() + 50us;
    while (std::chrono::steady_clock::now() < until) {
    }
    return LTPage(static_cast<std::int32_t>(idx + 1), Rect{0, 0, 10, 10}, 0.0);
  };
  auto stream = PageStream::start(iota(kPages), 4, std::move(job));
  ASSERT_TRUE(stream);
  const std::uint64_t before = made_count(MadeKind::StreamReceiverSleep);
  auto pages = drain_stream(*stream);
  const std::uint64_t sleeps = made_count(MadeKind::StreamReceiverSleep) - before;
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), kPages);
  for (std::size_t i = 0; i < kPages; ++i) ASSERT_EQ((*pages)[i].pageid, static_cast<int>(i + 1));
  // Woken for each page, the owner slept 1,300 times here; for batches, about 330.
  EXPECT_LE(sleeps, kPages / 5);
}

TEST(PageStreamTest, AGatheringReceiverTakesWhatCameWhenNoBatchComes) {
  using Wait = Channel<int>::Wait;
  Channel<int> channel(50);
  std::optional<int> got;
  const std::optional<std::chrono::milliseconds> forever;
  // Nothing sent: the wait's own time passes.
  EXPECT_EQ(channel.receive_gathered(std::optional(20ms), 8, 1ms, got), Wait::Timeout);
  EXPECT_FALSE(got);
  // One value, the channel left open (its sender held up elsewhere): taken after the gather
  // wait, with or without a timeout of the receive's own.
  ASSERT_TRUE(channel.send(7));
  EXPECT_EQ(channel.receive_gathered(forever, 8, 1ms, got), Wait::Value);
  EXPECT_EQ(got, 7);
  std::thread late([&] {
    std::this_thread::sleep_for(30ms);
    channel.send(8);
  });
  got.reset();
  EXPECT_EQ(channel.receive_gathered(std::optional(10s), 8, 1ms, got), Wait::Value);
  EXPECT_EQ(got, 8);
  late.join();
  // Values queued are taken at once, and a close ends the wait.
  ASSERT_TRUE(channel.send(9));
  ASSERT_TRUE(channel.send(10));
  std::thread closer([&] {
    std::this_thread::sleep_for(30ms);
    channel.close();
  });
  for (int want : {9, 10}) {
    got.reset();
    EXPECT_EQ(channel.receive_gathered(forever, 8, 5s, got), Wait::Value);
    EXPECT_EQ(got, want);
  }
  got.reset();
  EXPECT_EQ(channel.receive_gathered(forever, 8, 5s, got), Wait::Closed);
  closer.join();
}

// Every page weighs 10 bytes.
std::size_t ten_bytes(const LTPage&) { return 10; }

TEST(PageStreamTest, HeldBytesStayWithinTheBoundWhileTheConsumerWaits) {
  // A bound of 35 bytes, nobody reading: three pages are held, then each running worker waits
  // with one more finished page; nothing else is laid out. The stream's second worker starts
  // only if the first one's grace period ended before it stopped at the bound.
  FakeJob job;
  auto stream = PageStream::start(iota(40), 2, job.make(), ten_bytes, 35);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(eventually([&] { return job.calls->load() >= 4; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_GE(job.calls->load(), 4);
  EXPECT_LE(job.calls->load(), 5);
  EXPECT_EQ(stream->held_bytes(), 30u);
  std::int32_t expect = 1;
  while (auto page = stream->next()) {
    ASSERT_TRUE(*page);
    EXPECT_EQ((*page)->pageid, expect++);
    // The bound, plus at most the one page the consumer needs next.
    EXPECT_LE(stream->held_bytes(), 35u + 10u);
  }
  EXPECT_EQ(expect, 41);
  EXPECT_EQ(stream->held_bytes(), 0u);
}

TEST(PageStreamTest, ThePageNeededNextPassesAFullBound) {
  // The first page finishes last, after later pages have filled the bound: it still goes
  // through, so the stream moves on instead of waiting for itself.
  auto calls = std::make_shared<std::atomic<int>>(0);
  PageStreamJob job = [calls](PageArena&, std::size_t idx) -> Result<LTPage> {
    if (idx == 0) {
      for (int i = 0; i < 4000 && calls->load() < 4; ++i) std::this_thread::sleep_for(1ms);
    }
    calls->fetch_add(1);
    return LTPage(static_cast<std::int32_t>(idx + 1), Rect{0, 0, 10, 10}, 0.0);
  };
  auto stream = PageStream::start(iota(12), 3, job, ten_bytes, 25);
  ASSERT_TRUE(stream);
  std::int32_t expect = 1;
  while (auto page = stream->next()) {
    ASSERT_TRUE(*page);
    EXPECT_EQ((*page)->pageid, expect++);
  }
  EXPECT_EQ(expect, 13);
}

TEST(PageStreamTest, DroppingStopsTheWorkers) {
  FakeJob job;
  std::weak_ptr<std::atomic<int>> alive = job.calls;
  {
    auto stream = PageStream::start(iota(1000), 2, job.make());
    ASSERT_TRUE(stream);
    auto first = stream->next();
    ASSERT_TRUE(first && *first);
    // Dropped here, while the workers are blocked on the full channel or still working.
  }
  std::shared_ptr<std::atomic<int>> calls = std::move(job.calls);
  // The background thread lets go of the job (and so of the counter) once its workers ended.
  ASSERT_TRUE(eventually([&] { return alive.use_count() == 1; }));
  EXPECT_LE(calls->load(), 53);
}

TEST(PageStreamTest, CancelAllStopsRunningStreams) {
  FakeJob job;
  std::weak_ptr<std::atomic<int>> alive = job.calls;
  auto stream = PageStream::start(iota(1000), 2, job.make());
  ASSERT_TRUE(stream);
  cancel_all_page_streams();
  std::shared_ptr<std::atomic<int>> calls = std::move(job.calls);
  // Nobody reads, yet the workers end: the flag stops them before their next page. (The stream
  // keeps a copy of the job, for a page it may have to make again.)
  ASSERT_TRUE(eventually([&] { return alive.use_count() == 2; }));
  EXPECT_LE(calls->load(), 52);
}

TEST(PageStreamTest, CancelAllWakesWorkersWaitingOnAFullChannel) {
  FakeJob job;
  std::weak_ptr<std::atomic<int>> alive = job.calls;
  auto stream = PageStream::start(iota(1000), 2, job.make());
  ASSERT_TRUE(stream);
  ASSERT_TRUE(eventually([&] { return job.calls->load() >= 52; }));  // both wait to send
  cancel_all_page_streams();
  std::shared_ptr<std::atomic<int>> calls = std::move(job.calls);
  ASSERT_TRUE(eventually([&] { return alive.use_count() == 2; }));
  EXPECT_EQ(calls->load(), 52);
}

std::vector<std::uint8_t> sample_bytes() {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/tests/fixtures/sample/sample.pdf",
                   std::ios::binary);
  EXPECT_TRUE(in);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

std::size_t streamed_pages(Result<PageStream> stream) {
  EXPECT_TRUE(stream) << stream.error().to_string();
  if (!stream) return 0;
  std::size_t n = 0;
  while (auto page = stream->next()) {
    EXPECT_TRUE(*page);
    ++n;
  }
  return n;
}

// The stream opens whatever the document opener opens, and fails as the opener fails.
TEST(PageStreamTest, OpensWhatTheOpenerOpens) {
  const std::vector<std::uint8_t> data = sample_bytes();
  auto doc = PDFDocument::new_with_cache(data, "", 1024);
  ASSERT_TRUE(doc);
  const std::size_t n = (*doc)->page_index().len();
  ASSERT_GE(n, 1u);
  std::vector<std::uint8_t> junk = {'x', '\n'};
  junk.insert(junk.end(), data.begin(), data.end());
  // Without the header line: the file starts at its first object.
  const std::size_t eol = std::find(data.begin(), data.end(), '\n') - data.begin();
  const std::vector<std::uint8_t> headless(data.begin() + static_cast<std::ptrdiff_t>(eol) + 1, data.end());
  const std::vector<std::uint8_t>* inputs[] = {&data, &junk, &headless};
  for (const std::vector<std::uint8_t>* bytes : inputs) {
    EXPECT_EQ(streamed_pages(extract_pages_stream(*bytes, {})), n);
    auto opened = PDFDocument::new_with_cache(*bytes, "", 1024);
    ASSERT_TRUE(opened);
    auto pages = extract_pages_with_document(*opened, {});
    ASSERT_TRUE(pages) << pages.error().to_string();
    EXPECT_EQ(pages->size(), n);
  }
  const std::uint8_t six[] = {'%', 'P', 'D', 'F', '-', '1'};
  const std::string not_pdf = "hello, this is not a PDF at all";
  const std::span<const std::uint8_t> not_pdfs[] = {
      std::span<const std::uint8_t>(six),
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(not_pdf.data()), not_pdf.size())};
  for (std::span<const std::uint8_t> bytes : not_pdfs) {
    auto refused = PDFDocument::new_with_cache(bytes, "", 1024);
    auto s = extract_pages_stream(bytes, {});
    ASSERT_EQ(s.has_value(), refused.has_value());
    if (!refused) {
      EXPECT_EQ(s.error().to_string(), refused.error().to_string());
    }
  }
}

TEST(PageStreamTest, RealDocumentInPageOrder) {
  std::ifstream in(std::string(QUARNEL_SOURCE_DIR) + "/tests/fixtures/sample/sample.pdf",
                   std::ios::binary);
  ASSERT_TRUE(in);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  auto doc = PDFDocument::new_with_cache(data, "", 1024);
  ASSERT_TRUE(doc);
  const std::size_t n = (*doc)->page_index().len();
  ASSERT_GE(n, 1u);
  auto pages = extract_pages_with_document(*doc, {});
  ASSERT_TRUE(pages);
  ASSERT_EQ(pages->size(), n);
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ((*pages)[i].pageid, static_cast<int>(i + 1));
  ExtractOptions none;
  none.page_numbers = std::vector<std::size_t>{};
  pages = extract_pages_with_document(*doc, none);
  ASSERT_TRUE(pages);
  EXPECT_TRUE(pages->empty());
}

}  // namespace
}  // namespace quarnel
