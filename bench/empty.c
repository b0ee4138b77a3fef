/* A process that only starts and ends: the cost of a run before it does
   anything. */
#include <unistd.h>

int main(void) { _exit(0); }
