// CoreFoundationAlone.cpp: <CoreFoundation/CoreFoundation.h> compiles alone, as the first and only
// include.
#include <CoreFoundation/CoreFoundation.h>
