#pragma once

namespace base {

// Makes a write beyond the file-size limit (RLIMIT_FSIZE) fail with EFBIG instead of
// killing the process with SIGXFSZ, so a copy under such a limit ends with its error and
// removes its temporary file. Process-wide; calling it again changes nothing.
void ignore_file_size_signal();

}  // namespace base
