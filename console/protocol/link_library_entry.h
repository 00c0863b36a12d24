// An entry point of the link library that the console calls directly, not through a class:
// the library is found through the registry, as the runtime finds it.
#pragma once

// The address of the exported `name`, or null when the library or the name cannot be found.
// The library stays loaded from then on, so what it keeps for the process outlives any
// unloading of unused libraries.
void* LinkLibraryEntry(const char* name);
