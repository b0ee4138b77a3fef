// Process entry: the arguments after the program name go to the run.
#include "driver/driver.h"

int main(int argc, char** argv) { RunSequence(argc - 1, argv + 1); }
