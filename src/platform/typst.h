// The Typst bridge: compiles a Typst template with string inputs into PDF
// bytes by running the Node helper tools/typst/render.mjs, one child process
// per render.
//
// Invariants:
//   1. The helper runs in a process group of its own; on timeout, on
//      cancellation and on any failure of the bridge the whole group is
//      killed and reaped, so no render outlives its request.
//   2. Request on stdin ({"template", "inputs"} as JSON), PDF on stdout,
//      diagnostics on stderr; the three pipes are drained together, so a
//      chatty helper cannot deadlock against a large request.
//   3. No lock is held while the helper runs.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/limits.h"

namespace korvant {

struct TypstRender {
  std::string_view template_source;
  std::map<std::string, std::string> inputs;  // sys.inputs of the template
  // Polled while the helper runs; true ends the render.
  std::function<bool()> cancelled = [] { return false; };
  std::chrono::milliseconds timeout = limits::kTypstTimeout;
  std::string helper;  // the script to run; empty: TypstHelperPath()
};

// The helper script: tools/typst/render.mjs found upwards from the directory
// of the running executable (the binary lives in a build directory inside
// the repository), else the path in KORVANT_TYPST_HELPER.
Result<std::string> TypstHelperPath();

// Runs the helper and returns the PDF bytes. Errors: the helper's
// diagnostics, "typst render timed out after 60s", "typst render cancelled".
Result<std::string> RenderTypst(const TypstRender& render);

}  // namespace korvant
