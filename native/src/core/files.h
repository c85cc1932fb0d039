// Small file-system helpers for the commands that write into the home
// folder: whole-file reads, type tests and the crash-safe file replacement.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fq {

// dir + "/" + name, without doubling a trailing slash of dir; an empty dir
// gives the name alone (a relative path, never one at the root).
std::string join_path(std::string_view dir, std::string_view name);

// An open directory stream, closed on every way out; null when opendir failed.
struct DirCloser {
  void operator()(DIR* d) const;
};
using Dir = std::unique_ptr<DIR, DirCloser>;
Dir open_dir(const std::string& path);

// Status with symbolic links followed.
bool is_regular_file(const std::string& path);
bool is_directory(const std::string& path);

// The whole file's bytes (links followed), or the errno of the failure.
struct ReadOutcome {
  std::string bytes;
  int error = 0;  // 0 on success
};
ReadOutcome read_whole_file(const std::string& path);

// The temporary files of one run that writes into a folder. Each is named
// ".fenduro-tmp-<token>-<n>": <token> is 16 random hex digits drawn for the
// run and written to the folder's ledger (kLedgerName, in the folder) before
// the first temporary exists; <n> counts the run's temporaries. A run that
// ends, with success or with an error, has renamed or removed every
// temporary it made; only a run that is killed leaves some, and its token
// stays in the ledger. The next run removes exactly the regular files named
// with a recorded token, inside the folder (links are never followed out of
// it) and nowhere else, then drops the ledger when it ends. A file of the
// user's, whatever its name, carries no recorded token and is never touched.
//
// A ledger that the user's own file of that name stands in the way of is
// left alone: the run then records nothing, and what a kill leaves is only
// a stray file, never removed.
class RunTemporaries {
 public:
  static constexpr std::string_view kLedgerName = ".fenduro-temporanei";
  static constexpr std::string_view kPrefix = ".fenduro-tmp-";

  // Reads the ledger of `folder` (which exists), records a new token and
  // removes what killed runs left (see above). Errors are ignored: a file
  // that cannot be removed stays a stray file, never a loss.
  explicit RunTemporaries(std::string folder);
  // Drops the ledger, when this run recorded its token in it: every token
  // it holds is done with.
  ~RunTemporaries();
  RunTemporaries(const RunTemporaries&) = delete;
  RunTemporaries& operator=(const RunTemporaries&) = delete;

  // A name for this run's next temporary (a bare file name).
  std::string next_name();

 private:
  std::string folder_;
  std::string token_;
  unsigned count_ = 0;
  bool recorded_ = false;
  std::vector<std::string> earlier_;
};

// Replaces the file at `path` by one holding `content`, through a temporary
// named `temp_name` beside it, and never leaves a truncated file behind.
// Returns 0 or the errno of the step that failed; the old file is then as it
// was and the temporary is removed (for the one exception, a failed
// in-place rewrite, see the body).
//  - An existing regular file that this process may not write is refused
//    with the error a plain write would meet (EACCES, EROFS, EPERM): the
//    check is an open for writing, so the system decides, as it would for
//    any program. It keeps its permission bits and, where the system lets
//    this process set them, its owner and group.
//  - An ordinary file (or none) is replaced atomically: the bytes go to the
//    temporary (O_EXCL, fsync), which is renamed over the old name. A
//    symbolic link is itself replaced (callers that want the target
//    replaced resolve the link first).
//  - A file with other hard links is rewritten in place (see the body).
// Permission bits of a new file: `mode` when given, else 0666 less the umask.
int replace_file(const std::string& path, std::string_view content, std::optional<mode_t> mode,
                 const std::string& temp_name);

// Gives the file `tmp` the name `dst` only if nothing of that name exists (a
// dangling link included), atomically where the file system allows it.
// Returns 0, EEXIST when the name is taken (then `tmp` is left in place for
// the caller to remove), or the errno of the failure.
int rename_no_replace(const std::string& tmp, const std::string& dst);

}  // namespace fq
