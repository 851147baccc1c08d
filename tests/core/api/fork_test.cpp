// A document shared with a forked child: whatever lock of the document one of the parent's
// threads held at the fork, the child's own threads use the document and get the parent's
// results, instead of waiting forever on a copy of the lock that nobody will release.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <shared_mutex>
#include <string>
#include <thread>

#include "api/fork_guard.hpp"
#include "api/fork_handlers.hpp"
#include "api/table_fixtures.hpp"
#include "api/table_stream.hpp"
#include "document/pdf_document.hpp"

namespace quarnel {

class PDFDocumentTestAccess {
 public:
  // Takes (true) or gives back (false) one of the document's locks.
  using Lock = std::function<void(const PDFDocument&, bool)>;
  template <typename M>
  static Lock of(M PDFDocument::*member) {
    return [member](const PDFDocument& d, bool take) {
      M& m = const_cast<PDFDocument&>(d).*member;
      if (take) {
        m.lock();
      } else {
        m.unlock();
      }
    };
  }
  static Lock objects() {
    return [](const PDFDocument& d, bool take) {
      auto& m = d.cache_->mutex_for_tests();
      if (take) {
        m.lock();
      } else {
        m.unlock();
      }
    };
  }
  static Lock pages() { return of(&PDFDocument::page_cache_mu_); }
  static Lock layers() { return of(&PDFDocument::layer_caches_mu_); }
  static Lock objstm_index() { return of(&PDFDocument::objstm_index_mu_); }
  static Lock objstms() {
    return [](const PDFDocument& d, bool take) {
      auto& m = d.stream_objects_->mutex_for_tests();
      if (take) {
        m.lock();
      } else {
        m.unlock();
      }
    };
  }
  static Lock chains() { return of(&PDFDocument::chains_mu_); }
  static Lock page_index() { return of(&PDFDocument::page_index_mu_); }
  static Lock endstreams() { return of(&PDFDocument::endstream_mu_); }
};

namespace {

using Access = PDFDocumentTestAccess;

using test::geometries;

std::shared_ptr<const PDFDocument> open_ruled_pages() {
  return test::open_table_fixture("ruled-pages.pdf");
}

// Every page's tables through the stream (threads of its own), or nothing on any failure.
std::optional<std::vector<PageTables>> tables(std::shared_ptr<const PDFDocument> doc) {
  auto stream = extract_tables_stream_from_doc_with_geometries(doc, {}, {}, geometries(*doc));
  if (!stream) return std::nullopt;
  std::vector<PageTables> out;
  while (auto r = stream->next()) {
    if (!*r) return std::nullopt;
    out.push_back(std::move((*r)->second));
  }
  return out;
}

// The child's exit status, or -1 when it had not ended within the limit (it is then killed).
int wait_for_child(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct HeldLock {
  const char* name;
  Access::Lock lock;
};

void PrintTo(const HeldLock& held, std::ostream* os) { *os << held.name; }

class ForkWithLockHeld : public testing::TestWithParam<HeldLock> {};

TEST_P(ForkWithLockHeld, ChildUsesTheDocument) {
  QUARNEL_SKIP_FORK_UNDER_TSAN();
  const auto want = tables(open_ruled_pages());
  ASSERT_TRUE(want);
  ASSERT_EQ(want->size(), 40u);
  // Fresh, so that the child is the first to fill every cache.
  auto doc = open_ruled_pages();
  ASSERT_TRUE(doc);
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;
  bool release = false;
  std::thread holder([&] {
    GetParam().lock(*doc, true);
    std::unique_lock lock(mu);
    held = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    GetParam().lock(*doc, false);
  });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return held; });
  }
  const pid_t pid = fork();
  if (pid == 0) {
    const auto got = tables(doc);
    _exit(got && *got == *want ? 0 : 1);
  }
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  holder.join();
  ASSERT_GE(pid, 0);
  EXPECT_EQ(wait_for_child(pid, std::chrono::seconds(30)), 0) << "-1: the child hung";
  // The parent's document is untouched.
  EXPECT_EQ(tables(doc), want);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, ForkWithLockHeld,
    testing::Values(HeldLock{"objects", Access::objects()}, HeldLock{"pages", Access::pages()},
                    HeldLock{"layers", Access::layers()},
                    HeldLock{"objstm_index", Access::objstm_index()},
                    HeldLock{"objstms", Access::objstms()},
                    HeldLock{"chains", Access::chains()},
                    HeldLock{"page_index", Access::page_index()},
                    HeldLock{"endstreams", Access::endstreams()}),
    [](const testing::TestParamInfo<HeldLock>& info) { return std::string(info.param.name); });

// A fork waits for a thread of the library that is being started: the C library's start of a
// thread on a reused stack is not safe to copy halfway. A fork that did not wait would return
// while the start is still held.
TEST(ForkHandlers, ForkWaitsForAThreadStart) {
  QUARNEL_SKIP_FORK_UNDER_TSAN();
  std::atomic<bool> forked{false};
  std::optional<detail::ThreadStartHold> hold;
  hold.emplace();
  pid_t pid = -1;
  std::thread forker([&] {
    pid = fork();
    if (pid == 0) _exit(0);
    forked = true;
  });
  // However long this takes, the fork must not have happened.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(forked.load());
  hold.reset();
  forker.join();
  EXPECT_TRUE(forked.load());
  ASSERT_GE(pid, 0);
  EXPECT_EQ(wait_for_child(pid, std::chrono::seconds(30)), 0);
  // Thread starts go on after the fork, in the parent.
  start_thread([] {}).join();
}

}  // namespace
}  // namespace quarnel
