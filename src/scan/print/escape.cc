// Byte-exact forms of names for each output.
#include "scan/print/escape.h"

#include <nlohmann/json.hpp>

#include "platform/scan_fs.h"

namespace {

// Turns names held as raw bytes into the form each output needs: escaped text for a terminal, a
// JSON string, a CSV field, a member list or base64. The UTF-8 decoding rests on this
// bounds-checked read, which gives 0x100 past the end, a value no byte has, so a sequence cut
// short fails the range tests. Utf8SequenceAt decides what is well formed, and the terminal
// escapes, the U+FFFD replacement and the JSON fast path follow it. The functions keep no state
// between calls, and the Append forms add to what *out already holds.
uint32_t Byte(const std::string& text, size_t at) {
  return at < text.size() ? static_cast<uint8_t>(text[at]) : 0x100u;
}

// Byte's 0x100 for past the end masks to 0, so it is no continuation byte either.
bool IsContinuation(uint32_t byte) { return (byte & 0xC0u) == 0x80u; }

bool IsPrintableAscii(uint32_t byte) { return byte >= 0x20 && byte < 0x7F; }

// True for the two- and three-byte forms of the C1 controls (U+0080 to
// U+009F) and of the bidirectional controls (U+061C, U+200E, U+200F, U+202A
// to U+202E, U+2066 to U+2069): a right-to-left override would show
// "exe.txt" as "txt.exe", so these are escaped like the other controls.
bool IsControlSequence(const std::string& text, size_t at, uint32_t length) {
  const uint32_t first = Byte(text, at);
  const uint32_t second = Byte(text, at + 1);
  if (length == 2) return (first == 0xC2 && second <= 0x9F) || (first == 0xD8 && second == 0x9C);
  if (length != 3 || first != 0xE2) return false;
  const uint32_t third = Byte(text, at + 2);
  if (second == 0x80) return third == 0x8E || third == 0x8F || (third >= 0xAA && third <= 0xAE);
  return second == 0x81 && third >= 0xA6 && third <= 0xA9;
}

void AppendHex(std::string* out, uint32_t byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out->append("\\x");
  out->push_back(kDigits[byte >> 4]);
  out->push_back(kDigits[byte & 0x0F]);
}

}  // namespace

uint32_t Utf8SequenceAt(const std::string& text, size_t at) {
  const uint32_t first = Byte(text, at);
  if (first < 0x80) return 1;
  // The second byte's range rules out overlong forms, surrogates and code
  // points past U+10FFFF.
  uint32_t length = 0;
  // The usual range of a second byte; four lead bytes narrow it. 0xE0 0x80 fails against 0xA0, and
  // 0xED 0xA0, a surrogate, fails against 0x9F.
  uint32_t low = 0x80, high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    // 0x80 to 0xC1 and 0xF5 up start no sequence: continuation bytes, leads that could only be
    // overlong, and leads past the last code point.
    return 0;
  }
  const uint32_t second = Byte(text, at + 1);
  if (second < low || second > high) return 0;
  for (uint32_t k = 2; k < length; ++k) {
    if (!IsContinuation(Byte(text, at + k))) return 0;
  }
  return length;
}

bool IsValidUtf8(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    // ASCII, the most of any name, needs no decoding.
    if (static_cast<uint8_t>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const uint32_t length = Utf8SequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

namespace {

void AppendEscaped(const std::string& text, bool escapeBackslash, std::string* out) {
  for (size_t at = 0; at < text.size();) {
    // Most names are printable ASCII throughout: a stretch of it is copied
    // in one piece.
    size_t end = at;
    while (end < text.size() && IsPrintableAscii(Byte(text, end)) &&
           !(escapeBackslash && text[end] == '\\')) {
      ++end;
    }
    if (end > at) {
      out->append(text, at, end - at);
      at = end;
      continue;
    }
    const uint32_t byte = Byte(text, at);
    const uint32_t length = Utf8SequenceAt(text, at);
    if (length > 1) {
      if (IsControlSequence(text, at, length)) {
        for (uint32_t k = 0; k < length; ++k) AppendHex(out, Byte(text, at + k));
      } else {
        out->append(text, at, length);
      }
      at += length;
      continue;
    }
    if (byte == '\n') {
      out->append("\\n");
    } else if (byte == '\t') {
      out->append("\\t");
    } else if (byte == '\r') {
      out->append("\\r");
    } else if (byte == '\\') {
      out->append("\\\\");
    } else {
      AppendHex(out, byte);
    }
    ++at;
  }
}

}  // namespace

std::string EscapeForTerminal(const std::string& text, bool escapeBackslash) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(text, escapeBackslash, &out);
  return out;
}

void AppendForTerminal(const std::string& text, std::string* out) {
  // Where the backslash separates path parts it stays single, so a path reads as usual; elsewhere
  // it is doubled to tell a real one from an escape.
  AppendEscaped(text, !BackslashSeparates(), out);
}

std::string ForTerminal(const std::string& text) {
  return EscapeForTerminal(text, !BackslashSeparates());
}

std::string ReplaceInvalidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const uint32_t length = Utf8SequenceAt(text, at);
    if (length == 0) {
      out.append("\xEF\xBF\xBD");
      ++at;
    } else {
      out.append(text, at, length);
      at += length;
    }
  }
  return out;
}

std::string Base64(const std::string& text) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for each three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((text.size() + 2) / 3 * 4);
  for (size_t at = 0; at < text.size(); at += 3) {
    const size_t left = text.size() - at;
    // The tests on left keep Byte's 0x100 out of the group, where its extra bit would change a
    // digit. "f" is 0x66, so the group is 0x660000, whose top digits 25 and 32 are Z and g, and
    // padding makes Zg==.
    const uint32_t group = (Byte(text, at) << 16) |
                           (left > 1 ? Byte(text, at + 1) << 8 : 0u) |
                           (left > 2 ? Byte(text, at + 2) : 0u);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back(left > 2 ? kAlphabet[group & 0x3F] : '=');
  }
  return out;
}

namespace {

// True when text goes into a JSON string as it is: no control byte, quote
// or backslash, and valid UTF-8 past ASCII.
bool JsonAsItIs(const std::string& text) {
  bool ascii = true;
  for (const char c : text) {
    const uint32_t byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == '"' || byte == '\\') return false;
    if (byte >= 0x80) ascii = false;
  }
  return ascii || IsValidUtf8(text);
}

}  // namespace

void AppendJsonString(const std::string& text, std::string* out) {
  if (JsonAsItIs(text)) {
    out->push_back('"');
    out->append(text);
    out->push_back('"');
    return;
  }
  // The library's escaping is well tested; replace keeps a stray byte from
  // ever ending the run, though callers pass only valid UTF-8.
  out->append(
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string JsonString(const std::string& text) {
  std::string out;
  AppendJsonString(text, &out);
  return out;
}

namespace {

// A spreadsheet takes a cell that starts with one of these for a formula
// (or, for the apostrophe, drops it as the mark of text).
bool StartsLikeFormula(const std::string& text) {
  return !text.empty() && std::string("=+-@\t\r'").find(text[0]) != std::string::npos;
}

}  // namespace

std::string CsvField(const std::string& text) {
  const bool guard = StartsLikeFormula(text);
  if (!guard && text.find_first_of("\",\r\n") == std::string::npos) return text;
  std::string out = guard ? "\"'" : "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string MemberField(const std::vector<std::string>& names) {
  std::string out;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out.append("\\!");
    for (char c : names[k]) {
      // The name \!x becomes \\!x, so its backslash is not taken for the separator's.
      if (c == '\\') out.push_back('\\');
      out.push_back(c);
    }
  }
  return out;
}

std::string ForTerminalMember(const std::string& path, const std::vector<std::string>& names) {
  std::string out = ForTerminal(path);
  // Names get their backslashes doubled on every platform, while the path follows
  // BackslashSeparates.
  for (const std::string& name : names) out.append("\\!").append(EscapeForTerminal(name, true));
  return out;
}
