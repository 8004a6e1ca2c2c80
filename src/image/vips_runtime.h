#pragma once
// libvips start-up for the whole process, and its error text.

#include <string>

namespace quillmar::image {

// Starts libvips once (later calls do nothing): loaders that are not safe for files from
// outside are blocked, the operation cache is off, and each pipeline runs on the calling
// thread unless VIPS_CONCURRENCY says otherwise (callers run their own worker threads).
void ensure_vips_started();

// The pending libvips error text, trimmed, and cleared.
std::string take_vips_error();

}  // namespace quillmar::image
