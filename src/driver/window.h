// The read window of pakpeek's one run: loaded from the input and searched
// for the header, ending the process on failure.
#ifndef PAKPEEK_DRIVER_WINDOW_H_
#define PAKPEEK_DRIVER_WINDOW_H_

#include <stdint.h>

#include "header/header.h"

// Takes the window's memory; ends the process with exit code 203 when it
// cannot be had.
void ObtainWindow(ReadWindow* window);

// Opens path, prints the "File size:" line, reads the first bytes, closes.
// Ends the process with exit code 3 or 5 on failure.
void LoadWindow(const char* path, ReadWindow* window);

// The header position, with *rtm32Stub set from the marker test; ends the
// process with exit code 4 when there is no magic.
uint32_t FindHeader(const ReadWindow& window, bool* rtm32Stub);

#endif  // PAKPEEK_DRIVER_WINDOW_H_
