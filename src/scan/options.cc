// The command line, parsed by CLI11 with GNU conventions: --name=value,
// -j8, bundled short flags, "--" ending the options.
#include "scan/options.h"

#include <map>
#include <thread>

#include <CLI/CLI.hpp>

#include "platform/scan_fs.h"

namespace {

constexpr const char* kVersion = "pakpeek-scan 1.0.0";

}  // namespace

int ParseOptions(const std::vector<std::string>& arguments, ScanOptions* options) {
  CLI::App app(
      "Finds the UPX packer header of many files at once, in parallel, and reports each file "
      "as text, JSON Lines or CSV.\nDirectories are walked recursively in name order. Exit "
      "status: 0 when a packed file was found and nothing failed, 1 when none was and nothing "
      "failed, 2 when an input could not be read or the command line is wrong.",
      "pakpeek-scan");
  app.get_formatter()->column_width(30);
  // GNU conventions everywhere: on Windows "/x" is a rooted path, not an option.
  app.allow_windows_style_options(false);
  const std::map<std::string, Format> formats = {
      {"text", Format::Text}, {"json", Format::Json}, {"csv", Format::Csv}};
  std::string format = "text";
  app.add_option("paths", options->paths, "Files and directories to scan")
      ->type_name("PATH");
  app.add_option("-f,--format", format, "Output format: text, json or csv (default text)")
      ->check(CLI::IsMember({"text", "json", "csv"}))
      ->type_name("FORMAT");
  app.add_option("-j,--jobs", options->jobs,
                 "Worker threads (default: the number of processors)")
      ->check(CLI::Range(1u, 1024u))
      ->type_name("N");
  bool window = false;
  bool whole = false;
  CLI::Option* windowFlag = app.add_flag(
      "--window", window, "Only the first magic in the first 65528 bytes, as pakpeek finds it");
  CLI::Option* wholeFlag =
      app.add_flag("--whole", whole, "Every magic in the whole file, read in bounded chunks");
  windowFlag->excludes(wholeFlag);
  app.add_option("--files-from", options->filesFrom,
                 "Read paths from FILE, one a line ('-': standard input)")
      ->type_name("FILE");
  app.add_flag("-0,--null", options->nulSeparated, "Names in --files-from end with NUL bytes");
  app.add_flag("-L,--follow", options->follow,
               "Follow symbolic links met in a walk (loops are reported)");
  // The archive reader is not in every build: its options stay, so that a
  // command line means the same everywhere, and -z is refused there.
  const std::string notHere = ArchivesSupported() ? "" : " (not in this build)";
  ArchiveSettings& archives = options->archives;
  app.add_flag("-z,--archives", archives.enabled,
               "Also read each file as an archive or compressed stream, and scan its members" +
                   notHere);
  app.add_option("--archive-depth", archives.depth,
                 "Archives opened inside one another, the file's own included (default 4)")
      ->check(CLI::Range(1u, 64u))
      ->type_name("N");
  app.add_option("--password", archives.passwords,
                 "A password for encrypted members; repeat to try several in order")
      ->type_name("WORD")
      ->allow_extra_args(false);
  app.add_option("--max-expand", archives.maxExpand,
                 "Bytes one file may expand to, nested archives included (default 4GiB)")
      ->transform(CLI::AsSizeValue(false))
      ->type_name("BYTES");
  app.add_option("--max-ratio", archives.maxRatio,
                 "Expansion over this many times the file's size is cut off past 64MiB "
                 "(default 200; 0: no limit)")
      ->type_name("N");
  app.add_flag("--packed-only", options->packedOnly, "Write records of packed files only");
  CLI::Option* summary = app.add_flag("--summary", options->summary,
                                      "Write a summary after the records");
  CLI::Option* summaryOnly =
      app.add_flag("--summary-only", options->summaryOnly, "Write the summary alone");
  summary->excludes(summaryOnly);
  bool progress = false;
  bool noProgress = false;
  CLI::Option* progressFlag =
      app.add_flag("--progress", progress, "Show progress on standard error even off a terminal");
  CLI::Option* noProgressFlag =
      app.add_flag("--no-progress", noProgress, "Never show progress");
  progressFlag->excludes(noProgressFlag);
  app.set_version_flag("-V,--version", kVersion, "Print the version and exit");
  app.footer(
      "Examples:\n"
      "  pakpeek-scan samples/\n"
      "  find / -xdev -type f -print0 | pakpeek-scan -0 --files-from - --format json\n"
      "  pakpeek-scan --summary-only --whole firmware.bin");

  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    const std::string help = app.help();
    WriteStandardOutput(help.data(), help.size());
    return 0;
  } catch (const CLI::CallForVersion&) {
    const std::string text = std::string(kVersion) + "\n";
    WriteStandardOutput(text.data(), text.size());
    return 0;
  } catch (const CLI::ParseError& error) {
    WriteStandardError("pakpeek-scan: " + std::string(error.what()) +
                       "\nTry 'pakpeek-scan --help' for more information.\n");
    return 2;
  }
  if (options->paths.empty() && options->filesFrom.empty()) {
    WriteStandardError(
        "Usage: pakpeek-scan [OPTIONS] PATH...\n"
        "Try 'pakpeek-scan --help' for more information.\n");
    return 2;
  }
  if (archives.enabled && !ArchivesSupported()) {
    WriteStandardError(
        "pakpeek-scan: -z/--archives: this build cannot read archives (the Windows builds "
        "have no archive reader)\n");
    return 2;
  }
  options->format = formats.at(format);
  options->mode = window ? ScanMode::Window : whole ? ScanMode::Whole : ScanMode::HeadAndTail;
  options->progress = progress ? Progress::Always : noProgress ? Progress::Never : Progress::Auto;
  if (options->jobs == 0) {
    options->jobs = std::thread::hardware_concurrency();
    if (options->jobs == 0) options->jobs = 1;
  }
  return -1;
}
