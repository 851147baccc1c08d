#include "shared_values.hpp"

#include <algorithm>
#include <cstdint>
#include <new>

namespace quarnel::python {

namespace {

// Only the cache's own reference is left.
bool unused(const SharedValues::Entry& e) { return Py_REFCNT(e.value.ptr()) <= 1; }

// How many waiting keys one store or one collection looks at again: every one of them while
// a caller reads pages one at a time, a bounded amount while it holds thousands of values.
constexpr std::size_t kLooksPerStep = 64;

// The caches with waiting keys, for the collector's callback. Under the interpreter lock;
// never destroyed, since a collection may run while the process ends.
std::vector<SharedValues*>& caches_waiting() {
  static auto* caches = new std::vector<SharedValues*>();
  return *caches;
}

}  // namespace

SharedValues::~SharedValues() { set_waiting(false); }

void SharedValues::set_waiting(bool waiting) {
  if (waiting == registered_) return;
  auto& caches = caches_waiting();
  if (waiting) {
    try {
      caches.push_back(this);
    } catch (const std::bad_alloc&) {
      return;  // looked at again when values are stored, not after collections
    }
  } else {
    caches.erase(std::remove(caches.begin(), caches.end(), this), caches.end());
  }
  registered_ = waiting;
}

const SharedValues::Entry* SharedValues::find(const SharedKey& key) const {
  auto it = values_.find(key);
  return it != values_.end() ? &it->second : nullptr;
}

bool SharedValues::keeps(const py::object& value) { return Py_REFCNT(value.ptr()) <= 1; }

const SharedValues::Entry& SharedValues::store(const SharedKey& key, Entry entry) {
  look_again(kLooksPerStep);
  if (values_.size() >= sweep_at_) {
    sweep();
    sweep_at_ = 2 * values_.size() + 64;
  }
  entry.waiting = false;
  return values_.try_emplace(key, std::move(entry)).first->second;
}

void SharedValues::sweep() {
  std::vector<py::object> dropped;
  for (auto it = values_.begin(); it != values_.end();) {
    if (unused(it->second)) {
      dropped.push_back(std::move(it->second.value));
      it = values_.erase(it);
    } else {
      ++it;
    }
  }
  // The keys of entries dropped here wait no more.
  std::erase_if(waiting_, [&](const SharedKey& key) { return !values_.contains(key); });
  next_ = 0;
  set_waiting(!waiting_.empty());
}

namespace {

// Keeps the cache's owner alive while values are let go one by one (letting one go may end the
// owner, whose values hold references to it); the reference is given back last.
class KeepOwner {
 public:
  explicit KeepOwner(PyObject* owner) : owner_(owner) { Py_XINCREF(owner_); }
  KeepOwner(const KeepOwner&) = delete;
  KeepOwner& operator=(const KeepOwner&) = delete;
  ~KeepOwner() { Py_XDECREF(owner_); }
  bool kept() const { return owner_ != nullptr; }

 private:
  PyObject* owner_;
};

// Passes over the waiting keys in one look: a value held only by a value let go in the pass
// before goes in the next one, as deep as shared values are nested in one another.
constexpr std::size_t kLookPasses = 32;

}  // namespace

void SharedValues::release(const std::vector<SharedKey>& keys) {
  // Without an owner to keep alive, the values go last, once this cache is no longer touched.
  std::vector<py::object> dropped;
  {
    KeepOwner keep(owner_);
    // Newest first: a page hands back a value made inside another after that other one, so
    // that the inner value is let go in the same step once the outer one is.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) {
      auto it = values_.find(*k);
      // A waiting key is looked at again in its turn: dropping its entry here would leave the
      // key in the list, and a value stored again under it would wait twice.
      if (it == values_.end() || it->second.waiting) continue;
      if (unused(it->second)) {
        py::object value = std::move(it->second.value);
        values_.erase(it);
        if (!keep.kept()) dropped.push_back(std::move(value));
        // Else let go now: what it held may be let go by the next key.
      } else {
        waiting_.push_back(*k);
        it->second.waiting = true;
      }
    }
    set_waiting(!waiting_.empty());
  }
}

bool SharedValues::look_pass(std::size_t& limit) {
  bool any = false;
  // Each waiting key at most once a pass.
  std::size_t keys = std::min(limit, waiting_.size());
  for (; keys > 0 && !waiting_.empty(); --keys, --limit) {
    if (next_ >= waiting_.size()) next_ = 0;
    auto it = values_.find(waiting_[next_]);
    if (it != values_.end() && !unused(it->second)) {
      ++next_;
      continue;
    }
    py::object value;
    if (it != values_.end()) {
      value = std::move(it->second.value);
      values_.erase(it);
      any = true;
    }
    // Gone or dropped: the key waits no more (the last one takes its place).
    waiting_[next_] = std::move(waiting_.back());
    waiting_.pop_back();
    // `value` is let go here, which may run Python code that uses this cache: no iterator is
    // held across it.
  }
  return any;
}

void SharedValues::look_again(std::size_t limit) {
  if (owner_ == nullptr) {
    // Released last, once this cache is no longer touched: releasing a value may end the
    // document that owns the cache (its values hold references to it).
    std::vector<py::object> dropped;
    limit = std::min(limit, waiting_.size());
    for (std::size_t looked = 0; looked < limit && !waiting_.empty(); ++looked) {
      if (next_ >= waiting_.size()) next_ = 0;
      auto it = values_.find(waiting_[next_]);
      if (it != values_.end() && !unused(it->second)) {
        ++next_;
        continue;
      }
      if (it != values_.end()) {
        try {
          dropped.push_back(std::move(it->second.value));
        } catch (const std::bad_alloc&) {
          break;  // looked at again another time
        }
        values_.erase(it);
      }
      waiting_[next_] = std::move(waiting_.back());
      waiting_.pop_back();
    }
    set_waiting(!waiting_.empty());
    return;
  }
  KeepOwner keep(owner_);
  for (std::size_t pass = 0; pass < kLookPasses && limit > 0 && !waiting_.empty(); ++pass)
    if (!look_pass(limit)) break;
  set_waiting(!waiting_.empty());
}

int SharedValues::traverse(visitproc visit, void* arg) const {
  for (const auto& [key, entry] : values_) Py_VISIT(entry.value.ptr());
  return 0;
}

void SharedValues::clear() {
  auto dropped = std::move(values_);
  values_.clear();
  waiting_.clear();
  set_waiting(false);
}

void SharedUse::add(SharedValues& cache, SharedKey key) {
  cache_ = &cache;
  keys_.push_back(std::move(key));
}

void SharedUse::give_back() {
  SharedValues* cache = std::exchange(cache_, nullptr);
  std::vector<SharedKey> keys = std::move(keys_);
  keys_.clear();
  if (cache == nullptr || keys.empty()) return;
  // Called as the page goes, where nothing may throw: a key that cannot be handed back for
  // lack of memory stays until the cache next looks over all its entries.
  try {
    cache->release(keys);
  } catch (...) {
  }
}

namespace {

PyObject* g_generation_key = nullptr;  // "generation", made once at import

// gc.callbacks calls it with (phase, info) at the start and the end of every collection. A
// collection of the oldest generation looks at every waiting key (CPython makes those as rare
// as the heap is large, which pays for it); the others at a few.
PyObject* after_collection(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs < 2 || !PyUnicode_Check(args[0]) ||
      PyUnicode_CompareWithASCIIString(args[0], "stop") != 0)
    Py_RETURN_NONE;
  bool oldest = false;
  if (PyDict_Check(args[1])) {
    PyObject* generation = PyDict_GetItemWithError(args[1], g_generation_key);  // borrowed
    if (generation == nullptr && PyErr_Occurred()) PyErr_Clear();
    oldest = generation != nullptr && PyLong_Check(generation) && PyLong_AsLong(generation) == 2;
  }
  // Looking again can drop values, whose release may add or remove caches: a copy of the list
  // would allocate, so each step takes one cache by position and stops at the list's length.
  auto& caches = caches_waiting();
  for (std::size_t i = caches.size(); i > 0; --i) {
    if (i > caches.size()) continue;
    caches[i - 1]->look_again(oldest ? SIZE_MAX : kLooksPerStep);
  }
  Py_RETURN_NONE;
}

PyMethodDef g_after_collection{"_quarnel_shared_values_look",
                               reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&after_collection)),
                               METH_FASTCALL, nullptr};

}  // namespace

std::size_t shared_values_caches_waiting() { return caches_waiting().size(); }

void install_shared_values_look(py::module_&) {
  if (g_generation_key == nullptr) {
    g_generation_key = PyUnicode_InternFromString("generation");  // kept for the process
    if (g_generation_key == nullptr) throw py::error_already_set();
  }
  py::object callback = py::reinterpret_steal<py::object>(PyCFunction_New(&g_after_collection, nullptr));
  if (!callback) throw py::error_already_set();
  py::module_::import("gc").attr("callbacks").attr("append")(callback);
}

}  // namespace quarnel::python
