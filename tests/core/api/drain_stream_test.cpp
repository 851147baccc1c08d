#include "api/drain_stream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include "api/page_stream.hpp"

namespace quarnel {
namespace {

using namespace std::chrono_literals;

std::vector<std::size_t> iota(std::size_t n) {
  std::vector<std::size_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// Pages that take `each` to make, counted; the page at `fail_at` fails.
PageStreamJob slow_job(std::shared_ptr<std::atomic<int>> calls, std::chrono::milliseconds each,
                       std::size_t fail_at = SIZE_MAX) {
  return [calls, each, fail_at](PageArena&, std::size_t idx) -> Result<LTPage> {
    calls->fetch_add(1);
    std::this_thread::sleep_for(each);
    if (idx == fail_at) return fail(PdfError::syntax_error("page " + std::to_string(idx)));
    return LTPage(static_cast<std::int32_t>(idx + 1), Rect{0, 0, 10, 10}, 0.0);
  };
}

enum class Stop { None, Token, Poll, AllStreams };

struct Case {
  const char* name;
  Stop stop;
  std::size_t fail_at;
  std::string want;  // the error, or "" for every page
};

class DrainStreamTest : public testing::TestWithParam<Case> {};

TEST_P(DrainStreamTest, EndsAsAsked) {
  const Case& c = GetParam();
  auto calls = std::make_shared<std::atomic<int>>(0);
  const std::size_t pages = c.stop == Stop::None ? 40 : 4000;
  auto stream = PageStream::start(iota(pages), 2, slow_job(calls, 1ms, c.fail_at));
  ASSERT_TRUE(stream);
  CancelToken token;
  struct Seen {
    CancelToken* token;
    std::chrono::steady_clock::time_point start;
    std::atomic<int> polls{0};
  } seen{&token, std::chrono::steady_clock::now()};
  if (c.stop == Stop::Poll) {
    // The poll runs on the draining thread and asks for the stop after 100 ms.
    token.set_poll(
        [](void* context) {
          auto* s = static_cast<Seen*>(context);
          s->polls.fetch_add(1);
          if (std::chrono::steady_clock::now() - s->start > 100ms) s->token->request();
        },
        &seen, 5ms);
  }
  std::thread stopper([&] {
    if (c.stop != Stop::Token && c.stop != Stop::AllStreams) return;
    std::this_thread::sleep_for(100ms);
    if (c.stop == Stop::Token) token.request();
    if (c.stop == Stop::AllStreams) cancel_all_page_streams();
  });
  Result<std::vector<LTPage>> got = [&] {
    if (c.stop == Stop::Token || c.stop == Stop::Poll) {
      ScopedCancelToken scope(token);
      return drain_stream(*stream);
    }
    return drain_stream(*stream);
  }();
  stopper.join();
  if (c.want.empty()) {
    ASSERT_TRUE(got) << got.error().to_string();
    ASSERT_EQ(got->size(), pages);
    for (std::size_t i = 0; i < pages; ++i) EXPECT_EQ((*got)[i].pageid, static_cast<int>(i + 1));
    return;
  }
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(), c.want);
  if (c.stop != Stop::None) {
    // Stopped long before the 4000 pages were made.
    EXPECT_LT(calls->load(), 2000);
  }
  if (c.stop == Stop::Poll) {
    EXPECT_GE(seen.polls.load(), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrainStreamTest,
    testing::Values(Case{"every_page", Stop::None, SIZE_MAX, ""},
                    Case{"page_error", Stop::None, 7, "PDF syntax error: page 7"},
                    Case{"token_from_another_thread", Stop::Token, SIZE_MAX,
                         "cancelled"},
                    Case{"token_poll_on_the_draining_thread", Stop::Poll, SIZE_MAX,
                         "cancelled"},
                    // The process is ending: the workers stop early, and the pages made so
                    // far are not the whole document.
                    Case{"all_streams_cancelled", Stop::AllStreams, SIZE_MAX,
                         "cancelled"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Memory running out is its own error, whether a page's job ran out (its page error) or a
// worker did between pages (the stream ends early): never a decode error or "cancelled".
TEST(DrainStreamTest, MemoryRunningOutIsOutOfMemory) {
  PageStreamJob job = [](PageArena&, std::size_t idx) -> Result<LTPage> {
    if (idx == 7) throw std::bad_alloc();
    return LTPage(static_cast<std::int32_t>(idx + 1), Rect{0, 0, 10, 10}, 0.0);
  };
  auto in_page = PageStream::start(iota(40), 2, job);
  ASSERT_TRUE(in_page);
  Result<std::vector<LTPage>> got = drain_stream(*in_page);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), PdfError::Kind::OutOfMemory);
  EXPECT_EQ(got.error().to_string(), "out of memory while working on page 8");

  // Weighing runs outside the page's job: its failure ends the worker.
  auto between = PageStream::start(
      iota(40), 1,
      [](PageArena&, std::size_t idx) -> Result<LTPage> {
        return LTPage(static_cast<std::int32_t>(idx + 1), Rect{0, 0, 10, 10}, 0.0);
      },
      [](const LTPage& page) -> std::size_t {
        if (page.pageid == 5) throw std::bad_alloc();
        return 1;
      });
  ASSERT_TRUE(between);
  got = drain_stream(*between);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), PdfError::Kind::OutOfMemory);
  EXPECT_EQ(got.error().to_string(), "out of memory before page 5");
}

}  // namespace
}  // namespace quarnel
