// The benchmarks' corpora of pakpeek_scan_corpus, laid from its command line.
#ifndef PAKPEEK_BENCH_SCAN_CORPUS_H_
#define PAKPEEK_BENCH_SCAN_CORPUS_H_

// Lays the corpora that argv asks for (DIR SMALL_FILES [PROGRAM_FILES], --tiny
// DIR FILES or --overlays DIR FILES) and returns the program's exit code: 2
// with the usage for any other command line.
int LayBenchCorpora(int argc, char** argv);

#endif  // PAKPEEK_BENCH_SCAN_CORPUS_H_
