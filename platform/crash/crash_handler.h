// The fatal-signal handler: on SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or
// SIGTRAP it writes one crash report "<executable>-<UTC time>.ips" into the
// reports folder (a JSON header line, then a JSON body: the signal, its code
// and address, the faulting thread's frames as offsets into their images,
// the images from /proc/self/maps) and lets the signal end the process.
// Only async-signal-safe calls run inside the handler.
#pragma once

#include <filesystem>
#include <string_view>

namespace chordova::platform::crash {

// Creates `folder`, primes the stack walker and installs the handlers with
// an alternate signal stack on the calling thread and on every base::Thread
// started later. False when the folder path does not fit.
bool install_crash_handler(const std::filesystem::path& folder, std::string_view version);

// An alternate signal stack for the calling thread, so a stack overflow still
// leaves a report; freed when the thread ends.
void install_alt_stack();

}  // namespace chordova::platform::crash
