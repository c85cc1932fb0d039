// Small file-system helpers for the commands that write into the home
// folder: whole-file reads, type tests and the crash-safe file replacement.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace fq {

// dir + "/" + name, without doubling a trailing slash of dir; an empty dir
// adds nothing (the name stays relative, never a path at the root).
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

// Replaces `path` by a file holding `content` without ever leaving a
// truncated file behind: the bytes go to a new temporary file beside it
// (O_EXCL, fsync) that is then renamed over the old name. When `path` is a
// symbolic link, the link itself is replaced (callers that want the target
// replaced resolve the link first). Permission bits: `mode` when given,
// else those of the file being replaced, else 0666 less the umask.
// Returns 0 or the errno of the step that failed; on failure the old file
// is untouched and the temporary file is removed.
int replace_file(const std::string& path, std::string_view content,
                 std::optional<mode_t> mode = std::nullopt);

// Temporary files that this program leaves only when it is killed half-way:
// "<kCopyTempPrefix><8 hex digits>" for a file being copied into a folder, and
// ".<name>.tmp-<8 hex digits>" for a rewrite of <name> by replace_file.
inline constexpr std::string_view kCopyTempPrefix = ".fenduro-tmp-";
std::string copy_temp_name(unsigned random_bits);
// True for a name of either form above (the second only for one of the
// `rewritten` names); never for any other name.
bool is_own_temporary(std::string_view name, std::initializer_list<std::string_view> rewritten);
// Removes the regular files (links never followed, nothing else touched) in
// `dir` whose names is_own_temporary() accepts. Errors are ignored: a left
// temporary is only a stray file, never a loss.
void remove_own_temporaries(const std::string& dir,
                            std::initializer_list<std::string_view> rewritten);

// Gives the file `tmp` the name `dst` only if nothing of that name exists (a
// dangling link included), atomically where the file system allows it
// (sys::rename_no_replace). Returns 0, EEXIST when the name is taken (then
// `tmp` is left in place for the caller to remove), or the errno of the
// failure.
int rename_no_replace(const std::string& tmp, const std::string& dst);

}  // namespace fq
