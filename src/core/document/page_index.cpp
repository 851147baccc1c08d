#include "document/page_index.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "utils/cancel.hpp"

namespace quarnel {

namespace {

// How long a caller waiting for another thread's build of the index goes without looking at its
// cancel token (whose own poll runs at most every few tens of milliseconds).
constexpr std::chrono::milliseconds kIndexWaitStep{5};

}  // namespace

Result<PageIndex> PageIndex::build(const PDFDocument& doc, const CancelToken* cancel) {
  PageIndex index;
  // The label sequence, or none when the document's labels cannot be read.
  auto labels_iter = [&doc]() -> std::optional<PageLabels> {
    if (auto labels = doc.get_page_labels()) return std::move(*labels);
    return std::nullopt;
  };
  auto next_label = [](std::optional<PageLabels>& labels) {
    return labels ? labels->next_label() : std::nullopt;
  };
  PageTreeWalk walk(doc, cancel);
  std::optional<PageLabels> labels;
  if (walk.has_tree()) labels = labels_iter();
  while (auto found = walk.next()) {
    index.pages.push_back(PageRef{found->objid, std::move(found->node), next_label(labels)});
  }
  if (walk.cancelled()) return fail(cancelled_error());
  if (!index.pages.empty()) return index;
  labels = labels_iter();
  // Read as the page list reads it, so that every road sees the same pages.
  for (std::uint32_t objid : doc.get_objids()) {
    if (cancel_requested(cancel)) return fail(cancelled_error());
    auto obj = PDFPage::load_page_object(doc, objid);
    if (!obj) continue;
    const PDFDict* dict = (*obj)->if_dict();
    if (dict != nullptr && is_page_dict_strict(*dict, doc)) {
      index.pages.push_back(PageRef{objid, nullptr, next_label(labels)});
    }
  }
  return index;
}

Result<std::vector<PageBox>> PageIndex::mediaboxes(const PDFDocument& doc,
                                                   const CancelToken* cancel) const {
  std::vector<PageBox> out;
  for (std::size_t n = 0; n < pages.size(); ++n) {
    if (cancel_requested(cancel)) return fail(cancelled_error());
    const PageRef& ref = pages[n];
    SharedObject obj = QUARNEL_TRY(PDFPage::load_page_object(doc, ref.objid));
    const PDFDict* dict = obj->if_dict();
    if (dict == nullptr) return fail(PdfError::syntax_error(fmt::format("Page {} missing dict", n)));
    out.push_back(PDFPage::effective_mediabox(*dict, ref.inherited.get(), doc));
  }
  return out;
}

// ---- the document's page services

const PageIndex& PDFDocument::page_index() const { return **page_index(nullptr); }

Result<const PageIndex*> PDFDocument::page_index(const CancelToken* cancel) const {
  // The first thread builds the index while the others wait for it. A build stopped half-way
  // keeps nothing: the next caller builds it whole.
  if (const PageIndex* ready = page_index_ready_.load(std::memory_order_acquire)) return ready;
  std::unique_lock lock(page_index_mu_, std::defer_lock);
  if (cancel == nullptr) {
    lock.lock();
  } else {
    // Another thread's build lasts as long as its walk: the wait looks at this call's token as
    // often as a walk of its own would, and leaves the builder to finish. A plain lock tried in
    // steps rather than a timed one: the thread sanitizer does not see a timed lock taken
    // (pthread_mutex_clocklock), and the step costs nothing next to a build.
    while (!lock.try_lock()) {
      if (cancel_requested(cancel)) return fail(cancelled_error());
      std::this_thread::sleep_for(kIndexWaitStep);
    }
  }
  if (!page_index_) {
    PageIndex built = QUARNEL_TRY(PageIndex::build(*this, cancel));
    page_index_ = std::make_unique<PageIndex>(std::move(built));
    page_index_ready_.store(page_index_.get(), std::memory_order_release);
  }
  return page_index_.get();
}

void PDFDocument::cache_page(std::size_t index, std::shared_ptr<const PDFPage> page) const {
  std::pair<std::optional<std::shared_ptr<const PDFPage>>, std::optional<std::shared_ptr<const PDFPage>>> dropped;
  std::lock_guard lock(page_cache_mu_);
  dropped = page_cache_.insert(index, std::move(page));
}

std::optional<std::shared_ptr<const PDFPage>> PDFDocument::get_cached_page(std::size_t index) const {
  std::lock_guard lock(page_cache_mu_);
  return page_cache_.get(index);
}

Result<std::shared_ptr<const PDFPage>> PDFDocument::get_page_cached(std::size_t index) const {
  if (auto hit = get_cached_page(index)) return std::move(*hit);
  PDFPage page = QUARNEL_TRY(PDFPage::get_page_by_index(*this, index));
  auto shared = std::make_shared<const PDFPage>(std::move(page));
  cache_page(index, shared);
  return shared;
}

bool PDFDocument::damaged_without_pages() const {
  if (!xref_rebuilt_) return false;
  if (const PageIndex* ready = page_index_ready_.load(std::memory_order_acquire))
    return ready->len() == 0;
  // The walk the page list is built from, stopped at its first page: a page that cannot be
  // built still counts as found (the roads then report its own error).
  return !PDFPage::create_pages(*this).next().has_value();
}

Result<std::vector<std::array<double, 4>>> PDFDocument::page_mediaboxes(
    const CancelToken* cancel) const {
  const PageIndex* index = QUARNEL_TRY(page_index(cancel));
  return index->mediaboxes(*this, cancel);
}

}  // namespace quarnel
