// Byte-exact forms of names for each output: UTF-8 checks, the text
// escapes, base64 and CSV fields.
#ifndef PAKPEEK_SCAN_PRINT_ESCAPE_H_
#define PAKPEEK_SCAN_PRINT_ESCAPE_H_

#include <cstdint>
#include <string>
#include <vector>

// True when text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing past U+10FFFF).
bool IsValidUtf8(const std::string& text);

// The length of the well-formed UTF-8 sequence at text[at], or 0 when the
// byte there does not start one.
uint32_t Utf8SequenceAt(const std::string& text, size_t at);

// text for a terminal: control bytes, C1 controls, the bidirectional
// controls, bytes outside valid UTF-8 and (when escapeBackslash) the
// backslash become \n, \t, \r, \\ or \xHH, so a name can neither drive the
// terminal nor pass for another.
std::string EscapeForTerminal(const std::string& text, bool escapeBackslash);

// A path or message as the text output and standard error show it: escaped
// as above, the backslash too where it is no separator.
std::string ForTerminal(const std::string& text);

// The names of the members that lead to an archive member, outermost
// first, in one field: each name with its backslashes doubled, joined by
// "\!", which therefore never comes from a name. Raw bytes otherwise, for
// CSV.
std::string MemberField(const std::vector<std::string>& names);

// A path and the member names inside it as the text output shows them:
// each part escaped as ForTerminal does, the names' backslashes always
// doubled, each name introduced by "\!". A path shown never holds "\!"
// where the text output doubles the backslash (on POSIX systems).
std::string ForTerminalMember(const std::string& path, const std::vector<std::string>& names);
// ForTerminal(text) appended to *out.
void AppendForTerminal(const std::string& text, std::string* out);

// text with each byte outside valid UTF-8 replaced by U+FFFD.
std::string ReplaceInvalidUtf8(const std::string& text);

// text in base64, standard alphabet with padding.
std::string Base64(const std::string& text);

// text as a JSON string literal, quotes included; text must be valid UTF-8.
std::string JsonString(const std::string& text);

// JsonString(text) appended to *out.
void AppendJsonString(const std::string& text, std::string* out);

// text as a CSV field: quoted, with quotes doubled, when it holds a quote,
// a comma, CR or LF; as it is otherwise. A field that starts with "=",
// "+", "-", "@", a tab, a CR or an apostrophe, which a spreadsheet would
// read as a formula or a mark, is quoted with an apostrophe put first:
// dropping one leading apostrophe gives the bytes back.
std::string CsvField(const std::string& text);

#endif  // PAKPEEK_SCAN_PRINT_ESCAPE_H_
