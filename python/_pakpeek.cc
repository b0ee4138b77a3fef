// pakpeek._pakpeek: the C API (pakpeek/pakpeek.h) for Python. A scan runs on
// a thread of its own, which never takes the GIL: its records wait in a
// bounded queue, and Python takes them in batches, as the text of one JSON
// array, with the GIL released while it waits.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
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

// Reads the records of a batch ("[" then records, each followed by a
// comma) straight into columns of Python values, as json.loads would give
// them: the records are the library's own JSON, and a dict for each record
// costs more than its scan.
class Columnizer {
 public:
  Columnizer(const std::vector<std::string>& top, const std::vector<std::string>& header)
      : top_(top), header_(header), values_(top.size() + header.size()) {
    for (size_t k = 0; k < values_.size(); ++k) lists_.emplace_back();
  }

  void Batch(const std::string& text) {
    at_ = text.data();
    end_ = text.data() + text.size();
    Expect('[');
    for (;;) {
      Space();
      if (at_ == end_) return;
      Record();
      Space();
      Expect(',');
    }
  }

  // The columns by name ("header." before a header key's): each a NumPy
  // array of objects, or for a name among integers the pair of an int64
  // array and its mask (true where there is no value), what pandas's
  // IntegerArray takes; an integer column with a value past int64, or one
  // not a number, stays an array of objects.
  py::dict Result(const std::vector<std::string>& integers) {
    py::dict result;
    for (size_t k = 0; k < lists_.size(); ++k) {
      const std::string name = k < top_.size() ? top_[k] : "header." + header_[k - top_.size()];
      const bool integer = std::find(integers.begin(), integers.end(), name) != integers.end();
      py::object packed = integer ? IntegerColumn(lists_[k]) : py::object(py::none());
      result[py::str(name)] = packed.is_none() ? ObjectColumn(lists_[k]) : packed;
    }
    return result;
  }

 private:
  static py::array ObjectColumn(const py::list& values) {
    const size_t count = values.size();
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(count)};
    py::array column(py::dtype("O"), shape);  // NumPy sets an array of objects to nulls
    PyObject** into = static_cast<PyObject**>(column.mutable_data());
    for (size_t k = 0; k < count; ++k) {
      PyObject* value = PyList_GET_ITEM(values.ptr(), static_cast<Py_ssize_t>(k));
      Py_INCREF(value);
      into[k] = value;
    }
    return column;
  }

  static py::object IntegerColumn(const py::list& values) {
    const size_t count = values.size();
    py::array_t<int64_t> numbers(count);
    py::array_t<bool> missing(count);
    int64_t* number = numbers.mutable_data();
    bool* absent = missing.mutable_data();
    for (size_t k = 0; k < count; ++k) {
      PyObject* value = PyList_GET_ITEM(values.ptr(), static_cast<Py_ssize_t>(k));
      absent[k] = value == Py_None;
      number[k] = 0;
      if (absent[k]) continue;
      if (!PyLong_Check(value) || PyBool_Check(value)) return py::none();
      int overflow = 0;
      number[k] = PyLong_AsLongLongAndOverflow(value, &overflow);
      if (overflow != 0) return py::none();
    }
    return py::make_tuple(numbers, missing);
  }

  [[noreturn]] void Bad() { throw py::value_error("pakpeek: a record that is not JSON"); }

  void Space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\t' || *at_ == '\r')) ++at_;
  }

  void Expect(char c) {
    Space();
    if (at_ == end_ || *at_ != c) Bad();
    ++at_;
  }

  static int Find(const std::vector<std::string>& names, const char* name, size_t length) {
    for (size_t k = 0; k < names.size(); ++k) {
      if (names[k].size() == length && std::memcmp(names[k].data(), name, length) == 0) {
        return static_cast<int>(k);
      }
    }
    return -1;
  }

  // One record: the wanted keys' values kept, the rest passed over.
  void Record() {
    for (py::object& value : values_) value = py::none();
    Members([this](const char* key, size_t length) {
      const int k = Find(top_, key, length);
      if (k >= 0) {
        values_[k] = Value();
      } else if (length == 6 && std::memcmp(key, "header", 6) == 0 && !header_.empty()) {
        Header();
      } else {
        Skip();
      }
    });
    for (size_t k = 0; k < values_.size(); ++k) lists_[k].append(values_[k]);
  }

  void Header() {
    Space();
    if (at_ < end_ && *at_ != '{') {
      Skip();
      return;
    }
    Members([this](const char* key, size_t length) {
      const int k = Find(header_, key, length);
      if (k >= 0) {
        values_[top_.size() + k] = Value();
      } else {
        Skip();
      }
    });
  }

  // The members of an object, each key (as its raw bytes: keys are plain
  // words) handed to take, which reads or skips its value.
  template <typename Take>
  void Members(Take take) {
    Expect('{');
    Space();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
      return;
    }
    for (;;) {
      Expect('"');
      const char* key = at_;
      while (at_ < end_ && *at_ != '"') at_ += *at_ == '\\' ? 2 : 1;
      if (at_ >= end_) Bad();
      const size_t length = static_cast<size_t>(at_ - key);
      ++at_;
      Expect(':');
      Space();
      take(key, length);
      Space();
      if (at_ == end_) Bad();
      if (*at_ == '}') {
        ++at_;
        return;
      }
      Expect(',');
    }
  }

  // Passes over one value.
  void Skip() {
    Space();
    if (at_ == end_) Bad();
    if (*at_ == '"') {
      ++at_;
      while (at_ < end_ && *at_ != '"') at_ += *at_ == '\\' ? 2 : 1;
      if (at_ >= end_) Bad();
      ++at_;
      return;
    }
    if (*at_ == '{' || *at_ == '[') {
      int depth = 0;
      do {
        if (at_ == end_) Bad();
        const char c = *at_;
        if (c == '"') {
          Skip();
          continue;
        }
        if (c == '{' || c == '[') ++depth;
        if (c == '}' || c == ']') --depth;
        ++at_;
      } while (depth > 0);
      return;
    }
    while (at_ < end_ && *at_ != ',' && *at_ != '}' && *at_ != ']' && *at_ != ' ' &&
           *at_ != '\n') {
      ++at_;
    }
  }

  // One value as a Python object.
  py::object Value() {
    Space();
    if (at_ == end_) Bad();
    switch (*at_) {
      case '"':
        return String();
      case '{': {
        py::dict object;
        Members([this, &object](const char* key, size_t length) {
          object[Unescaped(key, length)] = Value();
        });
        return std::move(object);
      }
      case '[': {
        py::list array;
        ++at_;
        Space();
        if (at_ < end_ && *at_ == ']') {
          ++at_;
          return std::move(array);
        }
        for (;;) {
          array.append(Value());
          Space();
          if (at_ == end_) Bad();
          if (*at_ == ']') {
            ++at_;
            return std::move(array);
          }
          Expect(',');
        }
      }
      case 't':
        return Word("true", py::bool_(true));
      case 'f':
        return Word("false", py::bool_(false));
      case 'n':
        return Word("null", py::none());
      default:
        return Number();
    }
  }

  py::object Word(const char* word, py::object value) {
    const size_t length = std::strlen(word);
    if (static_cast<size_t>(end_ - at_) < length || std::memcmp(at_, word, length) != 0) Bad();
    at_ += length;
    return value;
  }

  py::object Number() {
    const char* start = at_;
    bool fraction = false;
    while (at_ < end_ && (std::isdigit(static_cast<unsigned char>(*at_)) || *at_ == '-' ||
                          *at_ == '+' || *at_ == '.' || *at_ == 'e' || *at_ == 'E')) {
      fraction = fraction || *at_ == '.' || *at_ == 'e' || *at_ == 'E';
      ++at_;
    }
    if (at_ == start) Bad();
    const std::string digits(start, at_);
    PyObject* number = fraction ? PyFloat_FromString(py::str(digits).ptr())
                                : PyLong_FromString(digits.c_str(), nullptr, 10);
    if (number == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(number);
  }

  py::str String() {
    ++at_;  // the quote
    const char* start = at_;
    bool escaped = false;
    while (at_ < end_ && *at_ != '"') {
      escaped = escaped || *at_ == '\\';
      at_ += *at_ == '\\' ? 2 : 1;
    }
    if (at_ >= end_) Bad();
    const size_t length = static_cast<size_t>(at_ - start);
    ++at_;
    return escaped ? Unescaped(start, length) : Decoded(start, length);
  }

  static py::str Decoded(const char* bytes, size_t length) {
    PyObject* text = PyUnicode_DecodeUTF8(bytes, static_cast<Py_ssize_t>(length), "surrogatepass");
    if (text == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(text);
  }

  static unsigned Hex4(const char* at) {
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = at[k];
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        throw py::value_error("pakpeek: a record that is not JSON");
      }
    }
    return value;
  }

  static void AppendUtf8(unsigned code, std::string* into) {
    if (code < 0x80) {
      into->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      into->push_back(static_cast<char>(0xC0 | (code >> 6)));
      into->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      into->push_back(static_cast<char>(0xE0 | (code >> 12)));
      into->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      into->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      into->push_back(static_cast<char>(0xF0 | (code >> 18)));
      into->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      into->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      into->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // A string with escapes: lone surrogates (\udcXX) kept as json.loads
  // keeps them, through UTF-8 decoded with surrogatepass.
  static py::str Unescaped(const char* bytes, size_t length) {
    std::string text;
    text.reserve(length);
    const char* end = bytes + length;
    for (const char* at = bytes; at < end;) {
      if (*at != '\\') {
        text.push_back(*at++);
        continue;
      }
      if (end - at < 2) throw py::value_error("pakpeek: a record that is not JSON");
      const char c = at[1];
      at += 2;
      switch (c) {
        case 'b': text.push_back('\b'); break;
        case 'f': text.push_back('\f'); break;
        case 'n': text.push_back('\n'); break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        case 'u': {
          if (end - at < 4) throw py::value_error("pakpeek: a record that is not JSON");
          unsigned code = Hex4(at);
          at += 4;
          if (code >= 0xD800 && code < 0xDC00 && end - at >= 6 && at[0] == '\\' && at[1] == 'u') {
            const unsigned low = Hex4(at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
              at += 6;
            }
          }
          AppendUtf8(code, &text);
          break;
        }
        default: text.push_back(c); break;  // " \ /
      }
    }
    return Decoded(text.data(), text.size());
  }

  const std::vector<std::string> top_;
  const std::vector<std::string> header_;
  std::vector<py::object> values_;  // of the record being read
  std::vector<py::list> lists_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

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

  // The next records as the text of a JSON array ("[" then each record
  // and a comma; "" at the end). A signal (Ctrl-C) is seen between two
  // waits, as time.sleep sees it: its handler's exception is raised and
  // the scan told to stop.
  std::string NextText() {
    std::string batch;
    for (;;) {
      bool due;
      {
        py::gil_scoped_release release;
        due = Wait(&batch);
      }
      if (due) return batch;
      if (PyErr_CheckSignals() != 0) {
        Stop();
        throw py::error_already_set();
      }
    }
  }

  // The next records as the text of a JSON array, or None at the end.
  py::object Next() {
    std::string batch = NextText();
    if (batch.empty()) return py::none();
    batch.back() = ']';
    return py::str(batch);
  }

  // Every record to the end, as columns (Columnizer::Result): for each name
  // of top (keys of a record) and of header (keys of its "header"), its
  // values, None where a record has none; what json.loads would give, with
  // no dict made for any record.
  py::dict Columns(const std::vector<std::string>& top, const std::vector<std::string>& header,
                   const std::vector<std::string>& integers) {
    Columnizer columns(top, header);
    for (;;) {
      std::string batch = NextText();
      if (batch.empty()) break;
      columns.Batch(batch);
    }
    return columns.Result(integers);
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
      .def("columns", &Scan::Columns, py::arg("top"), py::arg("header"), py::arg("integers"))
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
