// The command line, parsed by CLI11 with GNU conventions: --name=value,
// -j8, bundled short flags, "--" ending the options.
#include "scan/options.h"

#include <algorithm>
#include <map>

#include <CLI/CLI.hpp>

#include "pakpeek/version.h"
#include "platform/digest.h"
#include "platform/scan_fs.h"
#include "scan/hash/hash.h"
#include "scan/number.h"

namespace {

constexpr const char* kVersion = "pakpeek-scan " PP_VERSION_STRING;

// The help text fits in 80 columns, with the last one left free (some
// terminals start a new line after it): option names and their values in
// the first 24, descriptions beside them.
constexpr size_t kHelpWidth = 79;
constexpr size_t kOptionColumn = 24;

// Each line of text with its words in lines of at most width columns (a
// longer word alone on its line), joined by '\n'; a line that starts with
// a space, an example, is kept as it is.
std::string Wrap(const std::string& text, size_t width) {
  std::string out;
  // start may equal the size: an empty text, or what follows a last '\n', still counts as one
  // empty line, so a line break at the end is kept.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (start > 0) out.push_back('\n');
    if (!line.empty() && line[0] == ' ') {
      out.append(line);
    } else {
      size_t column = 0;
      for (size_t at = 0; at < line.size();) {
        size_t next = line.find(' ', at);
        if (next == std::string::npos) next = line.size();
        const size_t length = next - at;
        // The 1 is the space before the word: at width 55, after 50 columns, a word of 4 fits
        // exactly and one of 5 goes to the next line. At column 0 nothing breaks, or a word longer
        // than width would leave an empty line before it.
        if (column > 0 && column + 1 + length > width) {
          out.push_back('\n');
          column = 0;
        } else if (column > 0) {
          out.push_back(' ');
          ++column;
        }
        out.append(line, at, length);
        column += length;
        at = next + 1;
      }
    }
    start = end + 1;
  }
  return out;
}

// CLI11's help, laid out for a terminal: the usage lines first, the
// description and the footer wrapped, an option shown with the name of its
// value only (the rules between options are said in their descriptions).
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(kOptionColumn); }

  // The description is put here, below the usage lines, and make_description gives nothing, or the
  // help would show it twice.
  std::string make_usage(const CLI::App* app, std::string) const override {
    return "Usage: pakpeek-scan [OPTIONS] PATH...\n"
           "       pakpeek-scan [OPTIONS] --files-from FILE\n"
           "       pakpeek-scan [OPTIONS] -\n\n" +
           Wrap(app->get_description(), kHelpWidth) + "\n";
  }
  std::string make_description(const CLI::App*) const override { return ""; }
  std::string make_footer(const CLI::App* app) const override {
    return Wrap(app->get_footer(), kHelpWidth) + "\n";
  }
  // The positional PATH takes several values, hence the dots; a flag has no option text and shows
  // its names alone.
  std::string make_option_opts(const CLI::Option* option) const override {
    if (option->get_positional()) return "...";
    const std::string& value = option->get_option_text();
    return value.empty() ? "" : " " + value;
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    return Wrap(option->get_description(), kHelpWidth - kOptionColumn);
  }
};

// said is null for the program's parse, which writes its help and its
// messages. The library's parse (ParseLibraryOptions) writes nothing: a
// refusal's message (its first line) goes to *said instead, and a command
// line without paths is no error.
OptionStatus WriteOut(std::string* said, const std::string& text) {
  if (said != nullptr) return OptionStatus::HelpOrVersion;
  std::string error;
  if (WriteStandardOutput(text.data(), text.size(), &error)) return OptionStatus::HelpOrVersion;
  WriteStandardError("pakpeek-scan: write error: " + error + "\n");
  return OptionStatus::WriteFailed;
}

constexpr const char* kTryHelp = "Try 'pakpeek-scan --help' for more information.\n";

// A command-line error: the message, and (with hint) where to look.
bool Refuse(std::string* said, const std::string& message, bool hint = true) {
  if (said != nullptr) {
    *said = message.substr(0, message.find('\n'));
  } else {
    WriteStandardError("pakpeek-scan: " + message + "\n" + (hint ? kTryHelp : ""));
  }
  return false;
}

OptionStatus Refused(std::string* said, const std::string& message) {
  Refuse(said, message);
  return OptionStatus::Refused;
}

bool CheckCount(std::string* said, const char* name, const std::string& text, uint64_t least,
                uint64_t most, uint64_t* value) {
  std::string why;
  return ReadCount(text, least, most, value, &why) ||
         Refuse(said, std::string(name) + ": '" + text + "' " + why);
}

bool CheckSize(std::string* said, const char* name, const std::string& text, uint64_t* value) {
  std::string why;
  return ReadSize(text, value, &why) ||
         Refuse(said, std::string(name) + ": '" + text + "' " + why);
}

// The globs of --exclude and --include, each refused when it can never
// match anything.
bool CheckPatterns(std::string* said, const std::vector<std::string>& excludes,
                   const std::vector<std::string>& includes, WalkFilters* filters) {
  std::string why;
  for (const std::string& pattern : excludes) {
    if (!CheckPattern(pattern, false, &why)) {
      return Refuse(said, "--exclude: '" + pattern + "' " + why);
    }
    AddExclude(pattern, filters);
  }
  for (const std::string& pattern : includes) {
    if (!CheckPattern(pattern, true, &why)) {
      return Refuse(said, "--include: '" + pattern + "' " + why);
    }
    filters->includes.push_back(pattern);
  }
  return true;
}

// --format sum writes one digest's lines and nothing else.
bool CheckSumLines(std::string* said, const ScanOptions& options, size_t digests) {
  if (digests == 0) {
    return Refuse(said, "--format sum: needs --hash with one digest (sha256, sha512, sha1 or md5)");
  }
  if (digests > 1) {
    return Refuse(said, "--format sum: takes one digest, not " + std::to_string(digests) +
                            " (the lines of sha256sum hold one)");
  }
  const char* other = options.quiet         ? "-q/--quiet"
                      : options.summary     ? "--summary"
                      : options.summaryOnly ? "--summary-only"
                                            : nullptr;
  return other == nullptr ||
         Refuse(said, std::string("--format sum: writes the digests' lines alone, not with ") +
                          other);
}

// An option as the scanner's messages name it: "-j/--jobs", "--exclude".
std::string Named(CLI::App& app, const std::string& name) {
  const CLI::Option* option = app.get_option_no_throw(name);
  if (option == nullptr) return name;
  std::string named = option->get_name(false, true);
  std::replace(named.begin(), named.end(), ',', '/');
  return named;
}

// Words, each quoted, joined by ", " and a last " and ".
std::string Listed(const std::vector<std::string>& words) {
  std::string out;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out += k + 1 == words.size() ? " and " : ", ";
    out += "'" + words[k] + "'";
  }
  return out;
}

// The text of message between its start and the first of separator, and
// what follows it; false when it does not hold separator.
bool SplitAt(std::string message, const std::string& separator, std::string* before,
             std::string* after) {
  const size_t at = message.find(separator);
  if (at == std::string::npos) return false;
  *before = message.substr(0, at);
  *after = message.substr(at + separator.size());
  return true;
}

// CLI11's refusal in the scanner's words, by its kind (the message tells
// the names and values); a kind the command line cannot meet keeps CLI11's.
std::string InOwnWords(CLI::App& app, const CLI::ExtrasError&) {
  const std::vector<std::string> extras = app.remaining();
  return std::string(extras.size() > 1 ? "unknown options " : "unknown option ") +
         Listed(extras);
}

std::string InOwnWords(CLI::App& app, const CLI::ArgumentMismatch& error) {
  // "NAME: 1 required TYPE missing", "NAME: At Most 1 required but received N".
  std::string name, rest, given;
  if (!SplitAt(error.what(), ": ", &name, &rest)) return error.what();
  const CLI::Option* option = app.get_option_no_throw(name);
  if (SplitAt(rest, "received ", &rest, &given) && rest.compare(0, 8, "At Most ") == 0) {
    return Named(app, name) + ": may be given once, not " + given + " times";
  }
  if (rest.find(" missing") != std::string::npos && option != nullptr) {
    return Named(app, name) + ": needs a value (" + option->get_option_text() + ")";
  }
  return error.what();
}

// "Could not convert: NAME = VALUE": a flag given a value it cannot take.
std::string InOwnWords(CLI::App& app, const CLI::ConversionError& error) {
  std::string name, value;
  if (!SplitAt(error.what(), "Could not convert: ", &value, &name) ||
      !SplitAt(name, " = ", &name, &value)) {
    return error.what();
  }
  return Named(app, name) + ": takes no value ('" + value + "' given)";
}

std::string InOwnWords(CLI::App& app, const CLI::ExcludesError& error) {
  std::string name, other;
  if (!SplitAt(error.what(), " excludes ", &name, &other)) return error.what();
  return Named(app, name) + " cannot be given with " + Named(app, other);
}

// The arguments after the program's name, last first as CLI11 takes them.
// "--name=" is given the empty value it spells: CLI11 would take the next
// argument for an option's value instead ("--exclude= p" would exclude
// "p"), so it goes as "--name" and "".
void SpellEmptyValues(CLI::App& app, const std::vector<std::string>& arguments,
                      std::vector<std::string>* reversed) {
  std::vector<std::string> spelt;
  bool options = true;
  for (size_t k = 1; k < arguments.size(); ++k) {
    const std::string& word = arguments[k];
    if (word == "--") options = false;
    const CLI::Option* option =
        options && word.size() > 3 && word.compare(0, 2, "--") == 0 && word.back() == '='
            ? app.get_option_no_throw(word.substr(0, word.size() - 1))
            : nullptr;
    if (option != nullptr && option->get_items_expected_min() > 0) {
      spelt.push_back(word.substr(0, word.size() - 1));
      spelt.emplace_back();
    } else {
      spelt.push_back(word);
    }
  }
  reversed->assign(spelt.rbegin(), spelt.rend());
}

// The program's parse and the library's: said as Refuse takes it.
OptionStatus Parse(const std::vector<std::string>& arguments, ScanOptions* options,
                   std::string* said) {
  CLI::App app(
      "Finds the UPX packer header of many files at once, in parallel, and reports each file "
      "as text, JSON Lines or CSV. Directories are walked recursively in name order.",
      "pakpeek-scan");
  app.formatter(std::make_shared<HelpFormatter>());
  // GNU conventions everywhere: on Windows "/x" is a rooted path, not an option.
  app.allow_windows_style_options(false);
  const std::map<std::string, Format> formats = {
      {"text", Format::Text}, {"json", Format::Json}, {"csv", Format::Csv}, {"sum", Format::Sum}};
  std::string format = said != nullptr ? "json" : "text";
  app.add_option("PATH", options->paths,
                 "Files and directories to scan; '-' is standard input, as one file");
  CLI::Option* formatOption =
      app.add_option("-f,--format", format,
                     "Output format: text, json, csv or sum (default text); sum: the lines of "
                     "sha256sum for the digest of --hash, of packed, tampered and damaged "
                     "files only")
      ->option_text("FORMAT");
  // Numbers are taken as text and read strictly below, so that a sign, a
  // wrap or a stray letter is refused in plain words.
  std::string jobs, depth, maxExpand, maxRatio;
  CLI::Option* jobsOption =
      app.add_option("-j,--jobs", jobs,
                     "Worker threads, 1 to 1024 (default: the processors it may run on)")
          ->option_text("N");
  bool window = false;
  bool whole = false;
  CLI::Option* windowFlag = app.add_flag(
      "--window", window, "Only the first magic in the first 65528 bytes, as pakpeek finds it");
  CLI::Option* wholeFlag = app.add_flag(
      "--whole", whole, "Every offset of the whole file, read in bounded chunks (not with --window)");
  bool deep = false;
  CLI::Option* deepFlag = app.add_flag(
      "--deep", deep,
      "Look for headers without their magic in all of both windows (not with --window or --whole)");
  windowFlag->excludes(wholeFlag);
  deepFlag->excludes(windowFlag)->excludes(wholeFlag);
  CLI::Option* filesFrom = app.add_option("--files-from", options->filesFrom,
                 "Read paths from FILE, one a line ('-': standard input)")
      ->option_text("FILE");
  app.add_flag("-0,--null", options->nulSeparated,
               "Names end with NUL bytes: those read from --files-from, and those -l writes");
  app.add_flag("-L,--follow", options->follow,
               "Follow symbolic links met in a walk (loops are reported)");
  ScanContext& context = options->context;
  WalkFilters& filters = context.filters;
  app.add_flag("-x,--one-file-system", filters.oneFileSystem,
               "Enter no directory of another file system than its starting point's");
  std::vector<std::string> excludes, includes;
  app.add_option("--exclude", excludes,
                 "Leave out what a walk meets whose name or path below its starting point "
                 "matches GLOB (* ? [..], ** across /; a trailing / matches directories "
                 "only); repeatable")
      ->allow_extra_args(false)
      ->option_text("GLOB");
  app.add_option("--include", includes,
                 "Scan only the files a walk meets whose name or path below its starting "
                 "point matches GLOB (directories are still entered); repeatable")
      ->allow_extra_args(false)
      ->option_text("GLOB");
  std::string minSize, maxSize;
  CLI::Option* minSizeOption =
      app.add_option("--min-size", minSize,
                     "Scan only the files a walk meets of BYTES or more (K, M, G...)")
          ->option_text("BYTES");
  CLI::Option* maxSizeOption =
      app.add_option("--max-size", maxSize,
                     "Scan only the files a walk meets of BYTES or less (K, M, G...)")
          ->option_text("BYTES");
  std::string maxDepth;
  CLI::Option* maxDepthOption =
      app.add_option("--max-depth", maxDepth,
                     "Walk at most N levels below a starting point (1: its own entries)")
          ->option_text("N");
  // The archive reader is not in every build: its options stay, so that a
  // command line means the same everywhere, and -z is refused there.
  ArchiveSettings& archives = context.archives;
  app.add_flag("-z,--archives", archives.enabled,
               ArchivesSupported()
                   ? "Also read each file as an archive or compressed stream, and scan its members"
                   : "Not in this build: reading archives and compressed streams");
  CLI::Option* depthOption =
      app.add_option("--archive-depth", depth,
                     "Archives opened inside one another, 1 to 64, the file's own included "
                     "(default 4)")
          ->option_text("N");
  app.add_option("--password", archives.passwords,
                 "A password for encrypted members; repeat to try several in order")
      ->allow_extra_args(false)
      ->option_text("WORD");
  CLI::Option* expandOption =
      app.add_option("--max-expand", maxExpand,
                     "Bytes one file may expand to, nested archives counted (default 4GiB)")
          ->option_text("BYTES");
  CLI::Option* ratioOption =
      app.add_option("--max-ratio", maxRatio,
                     "Past 64MiB, times its own size a file may expand to (default 200; 0: any)")
          ->option_text("N");
  std::string maxMemory;
  CLI::Option* memoryOption =
      app.add_option("--max-memory", maxMemory,
                     "Bytes all archive decoders may hold together (default 1GiB)")
          ->option_text("BYTES");
  app.add_flag("--packed-only", options->packedOnly,
               "Write records of packed, tampered and damaged files only");
  CLI::Option* summary = app.add_flag("--summary", options->summary,
                                      "Write a summary after the records");
  CLI::Option* summaryOnly = app.add_flag("--summary-only", options->summaryOnly,
                                          "Write the summary alone (not with --summary)");
  summary->excludes(summaryOnly);
  CLI::Option* listFlag =
      app.add_flag("-l,--files-with-matches", options->filesWithMatches,
                   "Write only the names of packed, tampered and damaged files, one a line "
                   "(not with --format or a summary)");
  CLI::Option* quietFlag =
      app.add_flag("-q,--quiet", options->quiet,
                   "Write nothing; the exit status alone says what was found (0 at the first "
                   "find; not with -l or a summary)");
  std::string hashes;
  CLI::Option* hashOption =
      app.add_option("--hash", hashes,
                     "Add digests of each file's and member's bytes: a list of sha256, "
                     "sha512, sha1 and md5 (each file is then read whole)")
          ->option_text("LIST");
  listFlag->excludes(summary)->excludes(summaryOnly)->excludes(quietFlag)->excludes(formatOption);
  quietFlag->excludes(summary)->excludes(summaryOnly);
  bool progress = false;
  bool noProgress = false;
  CLI::Option* progressFlag =
      app.add_flag("--progress", progress,
                   "Show progress on standard error, even into a pipe or off a terminal");
  CLI::Option* noProgressFlag =
      app.add_flag("--no-progress", noProgress, "Never show progress (not with --progress)");
  progressFlag->excludes(noProgressFlag);
  app.set_version_flag("-V,--version", kVersion, "Print the version and exit");
  app.footer(
      "Exit status: 0 when a packed, tampered or damaged file was found and nothing failed, 1 when none was and "
      "nothing failed, 2 when an input could not be read or the command line is wrong.\n\n"
      "Examples:\n"
      "  pakpeek-scan samples/\n"
      "  find / -xdev -type f -print0 | pakpeek-scan -0 --files-from - --format json\n"
      "  pakpeek-scan --summary-only --whole firmware.bin\n"
      "  pakpeek-scan -l -0 -x --exclude .git / | xargs -0 sha256sum\n"
      "  pakpeek-scan --format sum --hash sha256 samples/ > found.sha256\n"
      "  curl -s URL | pakpeek-scan -z --hash sha256 -");

  std::vector<std::string> reversed;
  SpellEmptyValues(app, arguments, &reversed);
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return WriteOut(said, app.help());
  } catch (const CLI::CallForVersion&) {
    return WriteOut(said, std::string(kVersion) + "\n");
  } catch (const CLI::ExtrasError& error) {
    return Refused(said, InOwnWords(app, error));
  } catch (const CLI::ArgumentMismatch& error) {
    return Refused(said, InOwnWords(app, error));
  } catch (const CLI::ConversionError& error) {
    return Refused(said, InOwnWords(app, error));
  } catch (const CLI::ExcludesError& error) {
    return Refused(said, InOwnWords(app, error));
  } catch (const CLI::ParseError& error) {
    return Refused(said, error.what());
  }
  if (formats.count(format) == 0) {
    Refuse(said, Named(app, "--format") + ": '" + format + "' is none of text, json, csv and sum");
    return OptionStatus::Refused;
  }
  uint64_t number = 0;
  if (jobsOption->count() > 0) {
    if (!CheckCount(said, "-j/--jobs", jobs, 1, 1024, &number)) return OptionStatus::Refused;
    context.jobs = static_cast<unsigned>(number);
  }
  if (depthOption->count() > 0) {
    if (!CheckCount(said, "--archive-depth", depth, 1, 64, &number)) return OptionStatus::Refused;
    archives.depth = static_cast<unsigned>(number);
  }
  if (expandOption->count() > 0 &&
      !CheckSize(said, "--max-expand", maxExpand, &archives.maxExpand)) {
    return OptionStatus::Refused;
  }
  if (memoryOption->count() > 0 &&
      !CheckSize(said, "--max-memory", maxMemory, &archives.maxMemory)) {
    return OptionStatus::Refused;
  }
  if (ratioOption->count() > 0 &&
      !CheckCount(said, "--max-ratio", maxRatio, 0, UINT64_MAX, &archives.maxRatio)) {
    return OptionStatus::Refused;
  }
  if (maxDepthOption->count() > 0 &&
      !CheckCount(said, "--max-depth", maxDepth, 0, UINT64_MAX, &filters.maxDepth)) {
    return OptionStatus::Refused;
  }
  if (!CheckPatterns(said, excludes, includes, &filters)) return OptionStatus::Refused;
  if (minSizeOption->count() > 0 && !CheckSize(said, "--min-size", minSize, &filters.minSize)) {
    return OptionStatus::Refused;
  }
  if (maxSizeOption->count() > 0 && !CheckSize(said, "--max-size", maxSize, &filters.maxSize)) {
    return OptionStatus::Refused;
  }
  if (filters.minSize > filters.maxSize) {
    Refuse(said, "--min-size " + minSize + " is more than --max-size " + maxSize +
                     " (no file would be scanned)");
    return OptionStatus::Refused;
  }
  std::string bad;
  if (hashOption->count() > 0 && !ReadHashList(hashes, &context.hashes, &bad)) {
    Refuse(said, "--hash: '" + bad + "' is none of sha256, sha512, sha1 and md5");
    return OptionStatus::Refused;
  }
  if (format == "sum" && !CheckSumLines(said, *options, context.hashes.size())) {
    return OptionStatus::Refused;
  }
  std::string unready;
  if (!context.hashes.empty() && !DigestsReady(&unready)) {
    Refuse(said, "--hash: " + unready, false);
    return OptionStatus::Refused;
  }
  if (filesFrom != nullptr && filesFrom->count() > 0 && options->filesFrom.empty()) {
    Refuse(said, "--files-from: the list's name is empty ('-' is standard input)");
    return OptionStatus::Refused;
  }
  // Standard input is read once: as the list or as one file's bytes.
  const auto dashes = std::count(options->paths.begin(), options->paths.end(), "-");
  if (options->filesFrom == "-" && dashes > 0) {
    Refuse(said, "standard input cannot be both the --files-from list and a file ('-')");
    return OptionStatus::Refused;
  }
  if (dashes > 1) {
    Refuse(said, "standard input can be read only once ('-' given " + std::to_string(dashes) +
                     " times)");
    return OptionStatus::Refused;
  }
  if (options->paths.empty() && options->filesFrom.empty() && said == nullptr) {
    WriteStandardError(std::string("Usage: pakpeek-scan [OPTIONS] PATH...\n") + kTryHelp);
    return OptionStatus::Refused;
  }
  if (archives.enabled && !ArchivesReady(&unready)) {
    Refuse(said, "-z/--archives: " + unready, false);
    return OptionStatus::Refused;
  }
  options->format = formats.at(format);
  context.mode = window ? ScanMode::Window
                : whole  ? ScanMode::Whole
                : deep   ? ScanMode::Deep
                         : ScanMode::HeadAndTail;
  options->progress = progress ? Progress::Always : noProgress ? Progress::Never : Progress::Auto;
  if (jobsOption->count() == 0) context.jobs = UsableProcessors();
  return OptionStatus::Ok;
}

}  // namespace

int ParseOptions(const std::vector<std::string>& arguments, ScanOptions* options) {
  switch (Parse(arguments, options, nullptr)) {
    case OptionStatus::Ok:
      return -1;
    case OptionStatus::HelpOrVersion:
      return 0;
    case OptionStatus::Refused:
    case OptionStatus::WriteFailed:
      break;
  }
  return 2;
}

OptionStatus ParseLibraryOptions(const std::vector<std::string>& words, ScanOptions* options,
                                 std::string* message) {
  std::vector<std::string> arguments = {"pakpeek-scan"};
  arguments.insert(arguments.end(), words.begin(), words.end());
  const OptionStatus status = Parse(arguments, options, message);
  if (status == OptionStatus::HelpOrVersion) {
    *message = "--help, --version: the program's, not the library's";
    return OptionStatus::Refused;
  }
  if (status != OptionStatus::Ok) return status;
  // What only the program does: its paths and list come on the command
  // line, and it writes text, CSV, names, summaries and a progress line.
  if (!options->paths.empty()) {
    *message = "the options hold a path (" + options->paths.front() +
               "): paths are given to the scan, not with the options";
  } else if (!options->filesFrom.empty()) {
    *message = "--files-from: a list is given to the scan, not with the options";
  } else if (options->format != Format::Json) {
    *message = "--format: the library gives JSON Lines records only";
  } else if (options->summary || options->summaryOnly) {
    *message = "--summary, --summary-only: the program's, not the library's";
  } else if (options->progress != Progress::Auto) {
    *message = "--progress, --no-progress: the program's, not the library's";
  } else if (options->quiet || options->filesWithMatches) {
    *message = "-q, -l: the program's, not the library's";
  } else {
    return OptionStatus::Ok;
  }
  return OptionStatus::Refused;
}
