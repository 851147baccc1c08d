#include "exit_hook.hpp"

#include <Python.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "api/page_stream.hpp"
#include "async_runtime.hpp"
#include "interruptible.hpp"

namespace py = pybind11;

namespace quarnel::python {

namespace {

constexpr const char* kMarkerName = "_quarnel.exit_hook";

// Never destroyed; written at import only.
std::vector<std::function<void()>>* g_actions = new std::vector<std::function<void()>>();
// Set by the threading module when the interpreter's exit begins; `g_exit_unmarked` when that
// module offers no such hook (any drop of the atexit entries is then taken as the exit).
std::atomic<bool> g_exit_begun{false};
bool g_exit_unmarked = false;
bool g_ran = false;  // guarded by the interpreter lock
std::chrono::milliseconds g_wait = kExitStreamWait;  // written at import only

std::chrono::milliseconds exit_wait_from_environment() {
  const char* text = std::getenv("QUARNEL_EXIT_WAIT_MS");
  if (text == nullptr || *text == '\0') return kExitStreamWait;
  char* end = nullptr;
  const long long ms = std::strtoll(text, &end, 10);
  if (*end != '\0' || ms < 0) return kExitStreamWait;
  return std::min<std::chrono::milliseconds>(std::chrono::milliseconds(ms), kExitStreamWait);
}

void run_exit_hook() {
  if (g_ran) return;
  g_ran = true;
  for (auto& action : *g_actions) action();
  detail::begin_closing_release_gate();
  cancel_all_page_streams();
  stop_async_runtime();
  const auto until = std::chrono::steady_clock::now() + g_wait;
  run_without_gil([&] {
    detail::wait_for_returning_threads(until);
    // The streams' threads stop after the page they are on; a page longer than the wait is
    // left to run, and reads only what lives for the whole process.
    while (running_page_stream_count() != 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

void arm();

int rearm(void*) {
  try {
    arm();
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("_quarnel exit hook");
  }
  return 0;
}

// The atexit entry was dropped: the interpreter has called every handler and is about to
// finalize, unless a program emptied the table itself (then the hook is armed again, later,
// outside the interpreter's loop over the entries).
void on_entry_dropped(PyObject*) {
  if (!g_exit_begun.load() && !g_exit_unmarked) {
    Py_AddPendingCall(rearm, nullptr);
    return;
  }
  try {
    run_exit_hook();
  } catch (py::error_already_set& e) {
    e.discard_as_unraisable("_quarnel exit hook");
  } catch (...) {
  }
}

// An atexit entry whose callable does nothing and whose argument, held by that entry alone,
// runs the hook when the entry is dropped.
void arm() {
  py::object marker =
      py::reinterpret_steal<py::object>(PyCapsule_New(&g_ran, kMarkerName, on_entry_dropped));
  if (!marker) throw py::error_already_set();
  py::cpp_function nothing([](py::handle) {});
  py::module_::import("atexit").attr("register")(nothing, marker);
}

}  // namespace

void add_exit_action(std::function<void()> action) { g_actions->push_back(std::move(action)); }

void install_exit_hook() {
  g_wait = exit_wait_from_environment();
  py::module_ threading = py::module_::import("threading");
  if (py::hasattr(threading, "_register_atexit")) {
    try {
      threading.attr("_register_atexit")(py::cpp_function([] { g_exit_begun.store(true); }));
    } catch (py::error_already_set& e) {
      // Imported while the interpreter is already exiting.
      if (!e.matches(PyExc_RuntimeError)) throw;
      g_exit_begun.store(true);
    }
  } else {
    g_exit_unmarked = true;
  }
  arm();
}

}  // namespace quarnel::python
