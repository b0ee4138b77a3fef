// The report: the decoded header as a fixed block of labelled lines.
#ifndef PAKPEEK_REPORT_REPORT_H_
#define PAKPEEK_REPORT_REPORT_H_

#include "header/header.h"

// Writes the header lines (ten, or nine below version 10) to the output.
void PrintReport(const HeaderFields& fields, bool rtm32Stub);

#endif  // PAKPEEK_REPORT_REPORT_H_
