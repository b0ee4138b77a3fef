// pakpeek._pakpeek: the C API (pakpeek/pakpeek.h) for Python. A scan runs on
// a thread of its own, which never takes the GIL: its records wait in a
// bounded queue, and Python takes them in batches, as the text of one JSON
// array, with the GIL released while it waits.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pakpeek/pakpeek.h"

namespace py = pybind11;

namespace {

// At most this many records, or bytes of them, wait for Python: a walk of
// any size holds no more.
constexpr size_t kMostRecords = 4096;
constexpr size_t kMostBytes = 4u << 20;
// Python is woken for this many records at once, or for fewer once they
// have waited this long.
constexpr size_t kBatch = 256;
constexpr auto kLongestWait = std::chrono::milliseconds(20);

[[noreturn]] void Raise(int result) {
  if (result == PP_ENOMEM) throw std::bad_alloc();
  throw py::value_error(pp_message());
}

struct Scanner {
  pp_scanner* scanner = nullptr;

  explicit Scanner(const std::vector<std::string>& words) {
    std::vector<const char*> pointers;
    for (const std::string& word : words) pointers.push_back(word.c_str());
    const int result = pp_open(&scanner, pointers.size(), pointers.data());
    if (result != PP_OK) Raise(result);
  }
  ~Scanner() { pp_close(scanner); }
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;
};

// The records of one scan on their way to Python: "[" then each record and
// a comma.
struct Queue {
  std::mutex lock;
  std::condition_variable forPython;
  std::condition_variable forScan;
  std::string text = "[";
  size_t count = 0;
  bool done = false;
  bool stop = false;
  int result = PP_OK;
  unsigned long long delivered = 0;  // records the scan handed on
};

// No exception may cross the C library: a record that finds no memory
// stops the scan.
int Take(const char* record, size_t length, void* user) try {
  Queue* queue = static_cast<Queue*>(user);
  std::unique_lock<std::mutex> hold(queue->lock);
  queue->forScan.wait(hold, [queue] {
    return queue->stop || (queue->count < kMostRecords && queue->text.size() < kMostBytes);
  });
  if (queue->stop) return 1;
  queue->text.append(record, length - 1);  // its newline left out
  queue->text.push_back(',');
  ++queue->count;
  ++queue->delivered;
  if (queue->count == kBatch) queue->forPython.notify_one();
  return 0;
} catch (const std::exception&) {
  return 1;
}

// One scan: paths and then the list, as the program takes them, stopped by
// Python through the queue (records no longer taken) and through cancel
// (the walk and the files being read, between two chunks).
struct Scan {
  std::shared_ptr<Scanner> scanner;
  std::vector<std::string> paths;
  std::string list;
  bool hasList = false;
  pp_cancel* cancel = nullptr;
  Queue queue;
  std::thread thread;

  void Run() {
    std::vector<const char*> pointers;
    for (const std::string& path : paths) pointers.push_back(path.c_str());
    const int result =
        pp_scan_cancellable(scanner->scanner, pointers.size(), pointers.data(),
                            hasList ? list.c_str() : nullptr, cancel, Take, &queue);
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.result = result;
    queue.done = true;
    queue.forPython.notify_one();
  }

  // Waits a while for records: true once a batch is due (or the scan is
  // over), which *batch then holds ("" at the end).
  bool Wait(std::string* batch) {
    std::unique_lock<std::mutex> hold(queue.lock);
    const bool due = queue.forPython.wait_for(hold, kLongestWait, [this] {
      return queue.count >= kBatch || queue.done;
    });
    if (!due && queue.count == 0) return false;
    if (queue.count == 0) return true;
    batch->swap(queue.text);
    queue.text = "[";
    queue.count = 0;
    queue.forScan.notify_one();
    return true;
  }

  // The next records as the text of a JSON array, or None at the end. A
  // signal (Ctrl-C) is seen between two waits, as time.sleep sees it: its
  // handler's exception is raised and the scan told to stop.
  py::object Next() {
    std::string batch;
    for (;;) {
      bool due;
      {
        py::gil_scoped_release release;
        due = Wait(&batch);
      }
      if (due) break;
      if (PyErr_CheckSignals() != 0) {
        Stop();
        throw py::error_already_set();
      }
    }
    if (batch.empty()) return py::none();
    batch.back() = ']';
    return py::str(batch);
  }

  // Tells the scan to stop: no more records taken, the walk and its reads
  // ended.
  void Stop() {
    pp_cancel_set(cancel);
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.stop = true;
    queue.forScan.notify_all();
  }

  // Stops the scan (when it still runs) and waits for its thread.
  void Close() {
    Stop();
    if (thread.joinable()) {
      py::gil_scoped_release release;
      thread.join();
    }
  }

  ~Scan() {
    if (thread.joinable()) {
      Stop();
      thread.join();
    }
    pp_cancel_close(cancel);
  }
};

std::unique_ptr<Scan> StartScan(std::shared_ptr<Scanner> scanner, std::vector<py::bytes> paths,
                                py::object list) {
  auto scan = std::make_unique<Scan>();
  const int opened = pp_cancel_open(&scan->cancel);
  if (opened != PP_OK) Raise(opened);
  scan->scanner = std::move(scanner);
  for (const py::bytes& path : paths) scan->paths.push_back(path);
  if (!list.is_none()) {
    scan->hasList = true;
    scan->list = list.cast<std::string>();
  }
  Scan* running = scan.get();
  scan->thread = std::thread([running] { running->Run(); });
  return scan;
}

int Gather(const char* record, size_t length, void* user) try {
  std::string* text = static_cast<std::string*>(user);
  text->append(record, length - 1);
  text->push_back(',');
  return 0;
} catch (const std::exception&) {
  return 1;
}

// The records of a buffer (contiguous bytes) as the text of a JSON array.
py::str Inspect(const Scanner& scanner, py::object data, py::bytes name) {
  Py_buffer view;
  if (PyObject_GetBuffer(data.ptr(), &view, PyBUF_C_CONTIGUOUS) != 0) {
    PyErr_Clear();
    throw py::type_error(
        "inspect() takes bytes, bytearray or a memoryview of contiguous bytes, not " +
        std::string(Py_TYPE(data.ptr())->tp_name));
  }
  const std::string shown = name;
  std::string text = "[";
  int result;
  const size_t size = static_cast<size_t>(view.len);
  if (size > (64u << 10)) {
    py::gil_scoped_release release;
    result = pp_inspect(scanner.scanner, view.buf, size, shown.c_str(), Gather, &text);
  } else {
    result = pp_inspect(scanner.scanner, view.buf, size, shown.c_str(), Gather, &text);
  }
  PyBuffer_Release(&view);
  if (result == PP_STOPPED) throw std::bad_alloc();  // Gather found no memory
  if (result < 0) Raise(result);
  text.back() = ']';
  return py::str(text);
}

}  // namespace

PYBIND11_MODULE(_pakpeek, module) {
  module.doc() = "The C library beneath the pakpeek module; use pakpeek.scan and pakpeek.inspect.";
  module.def("version", [] { return std::string(pp_version()); });
  py::class_<Scanner, std::shared_ptr<Scanner>>(module, "Scanner")
      .def(py::init<const std::vector<std::string>&>(), py::arg("words"))
      .def("inspect", &Inspect, py::arg("data"), py::arg("name"))
      .def("scan", &StartScan, py::arg("paths"), py::arg("list"));
  py::class_<Scan>(module, "Scan")
      .def("next", &Scan::Next)
      .def("close", &Scan::Close)
      .def_property_readonly("result",
                             [](Scan& scan) {
                               std::lock_guard<std::mutex> hold(scan.queue.lock);
                               return scan.queue.done ? py::object(py::int_(scan.queue.result))
                                                      : py::object(py::none());
                             })
      .def_property_readonly("delivered", [](Scan& scan) {
        std::lock_guard<std::mutex> hold(scan.queue.lock);
        return scan.queue.delivered;
      });
}
