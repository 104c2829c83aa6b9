#pragma once
// The C library's heap as this program uses it. glibc gives each thread that allocates under
// contention an arena of its own and keeps what those arenas free: the media threads of every
// session (encoder, decoder, ICE, SCTP) would otherwise leave tens of megabytes behind each
// time. The arena limit is set once at start-up, before any thread starts; the freed memory
// goes back to the system when a session has been torn down.

namespace fv {

// The most arenas the heap may use; a few, so that threads still rarely wait for each other.
constexpr int kMallocArenas = 2;

// Caps the heap's arenas at kMallocArenas. Call first thing in main, before any thread runs.
void limitMallocArenas();

// Gives the free memory at the top of every arena and the free pages inside them back to the
// system.
void returnFreeMemory();

} // namespace fv
