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

// The result of two scans one after the other, as of one run over both.
int Combine(int first, int second) {
  if (second < 0) return second;
  if (second == PP_STOPPED || second == PP_INPUT_ERROR || first == PP_INPUT_ERROR) {
    return std::max(first, second);
  }
  return first == PP_FOUND || second == PP_FOUND ? PP_FOUND : PP_NONE_FOUND;
}

// One scan: paths and then the list, as the program takes them.
struct Scan {
  std::shared_ptr<Scanner> scanner;
  std::vector<std::string> paths;
  std::string list;
  bool hasList = false;
  Queue queue;
  std::thread thread;

  void Run() {
    std::vector<const char*> pointers;
    for (const std::string& path : paths) pointers.push_back(path.c_str());
    int result = PP_NONE_FOUND;
    if (!pointers.empty() || !hasList) {
      result = pp_scan(scanner->scanner, pointers.size(), pointers.data(), Take, &queue);
    }
    if (hasList && result >= 0 && result != PP_STOPPED) {
      result = Combine(result, pp_scan_list(scanner->scanner, list.c_str(), Take, &queue));
    }
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.result = result;
    queue.done = true;
    queue.forPython.notify_one();
  }

  // The next records as the text of a JSON array, or None at the end.
  py::object Next() {
    std::string batch;
    {
      py::gil_scoped_release release;
      std::unique_lock<std::mutex> hold(queue.lock);
      while (queue.count < kBatch && !queue.done) {
        if (queue.forPython.wait_for(hold, kLongestWait) == std::cv_status::timeout &&
            queue.count > 0) {
          break;
        }
      }
      if (queue.count == 0) return py::none();
      batch.swap(queue.text);
      queue.text = "[";
      queue.count = 0;
      queue.forScan.notify_one();
    }
    batch.back() = ']';
    return py::str(batch);
  }

  // Stops the scan (when it still runs) and waits for its thread.
  void Close() {
    {
      std::lock_guard<std::mutex> hold(queue.lock);
      queue.stop = true;
      queue.forScan.notify_all();
    }
    if (thread.joinable()) {
      py::gil_scoped_release release;
      thread.join();
    }
  }

  ~Scan() {
    if (thread.joinable()) {
      {
        std::lock_guard<std::mutex> hold(queue.lock);
        queue.stop = true;
        queue.forScan.notify_all();
      }
      thread.join();
    }
  }
};

std::unique_ptr<Scan> StartScan(std::shared_ptr<Scanner> scanner, std::vector<py::bytes> paths,
                                py::object list) {
  auto scan = std::make_unique<Scan>();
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
