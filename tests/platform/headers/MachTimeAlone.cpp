// MachTimeAlone.cpp: <mach/mach_time.h> compiles alone, as the first and only include.
#include <mach/mach_time.h>
