// library_entry.h - what the library sets up for the whole process.
#ifndef VELK_LIBRARY_ENTRY_H
#define VELK_LIBRARY_ENTRY_H

namespace velk {

// Installs the fork handlers (library_entry.cpp), once per process; later calls return at
// once.
void InstallForkHandlers();

} // namespace velk

#endif
