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

// Large blocks (a 1080p video encoder takes some 60 MB at once, a decoder and the capture tens
// more) are mapped fresh from the system for every session, and each 4 KiB page of them costs a
// page fault the first time it is touched: on a busy machine the encoder's start then took
// 300-700 ms of the first picture. With the C library's huge-page setting such blocks come in
// 2 MiB pages. The library reads that setting only when a program starts, so this starts the
// program again with the setting added to GLIBC_TUNABLES (the process is replaced and keeps its
// id); it returns at once when the setting is already there (whichever value it has, so one
// chosen by the user stands), and when the restart fails. Call first thing in main, before any
// thread runs.
void restartWithHugePages(char** argv);

// Gives the free memory at the top of every arena and the free pages inside them back to the
// system.
void returnFreeMemory();

} // namespace fv
