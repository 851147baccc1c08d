// The future type of the async page stream's `__anext__`: a subclass of asyncio.Future that
// knows whether any code can still receive its outcome, and gives an outcome nobody received
// back to the stream.
//
// Who can receive the outcome is told by who is on the future when it is set. A task awaiting it
// takes it by resuming; when the await is left by an exception instead (a cancel that reached the
// task after the outcome was set), the outcome goes back. Any other callback is called with the
// future and may read it: it receives it. Code that reads result() or exception() receives it
// too; the one read of result() that each suspended await's wake-up makes to choose how to
// resume is not counted. When the last holder lets go of a future whose outcome nobody
// received, it goes back too. Once it went back, the future is a cancelled one (cancelled() is
// true, reading it raises CancelledError), so that asyncio's helpers end on it as on any
// cancelled future: another request hands the outcome out.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

namespace quarnel::python {

namespace py = pybind11;

// At import, once: compiles the class of the page futures, which the first of them makes (it
// needs asyncio, which the module does not import). Throws pybind11::error_already_set.
void prepare_page_future_type();

// A page future of `loop`, pending. `give_back(order, failed, value)` is called, with the
// interpreter lock, with an outcome set on it that no code can receive any more. `transit`, a
// list shared by a stream's futures (a count and the set of those futures), holds the outcomes
// set on them while a task was suspended awaiting them, until each is received or given back
// (transit_count).
py::object make_page_future(py::handle loop, py::handle give_back, py::handle transit);

// A list for make_page_future's `transit`, and its count. Interpreter lock held.
py::object make_transit_count();
Py_ssize_t transit_count(py::handle transit);
// Gives back to the stream the outcomes in transit to tasks on a loop that was closed: those
// tasks never run again. Interpreter lock held; may raise (MemoryError).
void give_back_stranded(py::handle transit);

// Sets the outcome: `value`, or the failure `value`. `order` is its place among the stream's
// outcomes, or nothing for a failure of this future alone (a MemoryError whose page goes to the
// next request in any case), which is not given back. Runs
// Python code: may raise MemoryError, with the future still pending.
void deliver_to_page_future(py::handle future, py::handle value, bool failed,
                            std::optional<std::uint64_t> order);

// Puts the stream's own done callback on the future; any other counts as a receiver.
void watch_page_future(py::handle future, py::handle callback);

// Only the stream holds the pending future and no code can receive what is set on it: no await
// of it began and no callback but the stream's own is on it. Interpreter lock held, with the
// stream's one reference.
bool page_future_unclaimed(py::handle future);

}  // namespace quarnel::python
