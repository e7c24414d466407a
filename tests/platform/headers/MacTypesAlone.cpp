// MacTypesAlone.cpp: <MacTypes.h> compiles alone, as the first and only include.
#include <MacTypes.h>
