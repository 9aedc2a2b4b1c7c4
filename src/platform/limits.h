// Every size and time limit of the system, each with the reason for its value.
#pragma once

#include <chrono>
#include <cstddef>

namespace korvant::limits {

// The HTTP layer holds request bodies in memory; a PDF voucher with form
// fields stays far below this, an unbounded upload would exhaust memory.
inline constexpr std::size_t kRequestBodyBytesMax = 64u << 20;

// Multipart forms are parsed in memory up to this size (the same budget Go's
// ParseMultipartForm was given for the event forms).
inline constexpr std::size_t kMultipartMemoryBytes = 32u << 20;

// A command line longer than this is a paste accident, not a command.
inline constexpr std::size_t kCommandBytesMax = 4096;

// A report render that takes longer is hung; the helper process is killed.
inline constexpr std::chrono::seconds kTypstTimeout{60};

// The yearly report is four pages of text (tens of KiB); a helper writing more
// than this is broken and is killed rather than buffered.
inline constexpr std::size_t kTypstOutputBytesMax = 64u << 20;

// Diagnostics kept from a failed render; the first lines name the fault.
inline constexpr std::size_t kTypstDiagnosticsBytesMax = 16u << 10;

// Worker threads of the HTTP server; requests beyond this queue up.
inline constexpr std::size_t kHttpWorkerThreads = 16;

// Requests served on one keep-alive connection before it is closed.
inline constexpr std::size_t kKeepAliveRequestsMax = 100;

// A session lasts this long from login and is never renewed.
inline constexpr std::chrono::hours kSessionTtl{10};

}  // namespace korvant::limits
