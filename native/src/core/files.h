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

#include "result.h"
#include "sys/sys.h"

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

// Text files the commands read whole (the map, the kit client, the ledger)
// are at most this long: a longer one is not read into memory (EFBIG).
inline constexpr size_t kMaxTextFile = size_t{64} << 20;

// read_whole_file's error for anything but a regular file (a device, a FIFO,
// a folder, a socket): reading one could block or never end, and replacing
// one would destroy what the user had there. Not an errno.
inline constexpr int kNotRegularFile = -1000;

// The whole bytes of the regular file at `path` (links followed), at most
// `limit` of them, or the error: errno, EFBIG past the limit, or
// kNotRegularFile.
struct ReadOutcome {
  std::string bytes;
  int error = 0;  // 0 on success
};
ReadOutcome read_whole_file(const std::string& path, size_t limit = kMaxTextFile);

// replace_file's error for a file that must be rewritten in place when the
// folder's ledger is not the installer's (a file or link of the user's holds
// its name), so the rewrite could not be journaled. Not an errno.
inline constexpr int kNoLedger = -1001;

// "<path>: " and what went wrong with it, for the user: the system's error
// text, or an Italian sentence for kNotRegularFile and kNoLedger.
std::string file_error_text(const std::string& path, int error);

// One run that writes into a folder: it holds the folder for itself, names
// its temporary files, and records what a kill would leave half done.
//
// One run at a time per folder: begin() takes an advisory lock on the
// folder itself, waiting up to `wait_ms` for another run (of this process or
// another) to end, and otherwise answers in Italian that the folder is busy.
// The lock goes with the process, so a killed run never keeps it. Where the
// file system offers no locks, runs go ahead unlocked.
//
// The temporary files are named ".fenduro-tmp-<token>-<n>" (folders the
// same, ending in kFolderSuffix): <token> is 16
// random hex digits drawn for the run and written to the folder's ledger
// (kLedgerName, in the folder) before the first temporary exists; <n> counts
// the run's temporaries. A run that ends, with success or with an error, has
// renamed or removed every temporary it made; only a run that is killed
// leaves some, and its token stays in the ledger. The next run (holding the
// lock, so no run it could disturb is alive) first finishes what the ledger
// says was being rewritten in place (see replace_file), then removes exactly
// the regular files, and the temporary folders with what they hold, named
// with a recorded token, inside the folder (links are never followed out of
// it) and nowhere else, and drops the ledger when it ends. A file of the user's, whatever its name, carries no recorded
// token and is never touched.
//
// A ledger that the user's own file of that name stands in the way of is
// left alone: the run then records nothing, and what a kill leaves is only
// a stray file, never removed; such a run refuses in-place rewrites.
class RunTemporaries {
 public:
  static constexpr std::string_view kLedgerName = ".fenduro-temporanei";
  static constexpr std::string_view kPrefix = ".fenduro-tmp-";
  static constexpr int kBusyWaitMs = 3000;

  // Starts a run on `folder` (which exists). Fails with an Italian message
  // when another run keeps the folder past `wait_ms`, when the folder cannot
  // be opened, or when an interrupted rewrite cannot be finished (the file
  // and its saved texts are then left as they are for a later run).
  static Result<std::unique_ptr<RunTemporaries>> begin(const std::string& folder,
                                                        int wait_ms = kBusyWaitMs);
  // Drops the ledger, unless a rewrite of this run is left unfinished: every
  // other token it holds is done with.
  ~RunTemporaries();
  RunTemporaries(const RunTemporaries&) = delete;
  RunTemporaries& operator=(const RunTemporaries&) = delete;

  // A name for this run's next temporary (a bare file name).
  std::string next_name();
  // A name for a temporary folder of this run: one being built whole before
  // it is renamed into place. A killed run's is removed by the next run
  // with everything in it.
  std::string next_folder_name();
  static constexpr std::string_view kFolderSuffix = "-cartella";

  // For replace_file: records, durably, that `target` (device, inode) is
  // about to be overwritten in place, with its new text whole in the file
  // `new_copy` and its old text in `old_copy` (both beside it, named by
  // next_name(), of the given sizes). 0 or an errno.
  struct Rewrite {
    std::string target, new_copy, old_copy;
    dev_t dev = 0;
    ino_t ino = 0;
    size_t new_size = 0, old_size = 0;
  };
  int record_rewrite(const Rewrite& rewrite);
  // The recorded rewrite could not be finished nor undone: its line and the
  // two copies stay for the next run.
  void keep_unfinished() { keep_ledger_ = true; }

 private:
  explicit RunTemporaries(std::string folder);
  void start();
  Result<Nothing> finish_interrupted();

  std::string folder_;
  std::string token_;
  unsigned count_ = 0;
  bool recorded_ = false;
  bool keep_ledger_ = false;
  sys::Fd lock_;
  std::vector<std::string> earlier_;   // tokens of earlier runs
  std::vector<Rewrite> rewrites_;      // rewrites the ledger records
  std::vector<std::string> pending_;   // copies (bare names) of rewrites left unfinished
};

// Replaces the file at `path` by one holding `content`, through temporaries
// of `run` (the run on the folder that holds `path`, or that a link of it
// leads out of), and never leaves a file that is neither the old text nor
// the new one once that run, or the next run on the folder, has ended.
// Returns 0 or an error for file_error_text(): the errno of the step that
// failed, kNotRegularFile for an entry of another kind (a FIFO, a device,
// a folder, a socket), which is left untouched, or kNoLedger. On a failure the old file is
// as it was.
//  - An existing regular file that this process may not write is refused
//    with the error a plain write would meet (EACCES, EROFS, EPERM): the
//    check is an open for writing, so the system decides, as it would for
//    any program. It keeps its permission bits, owner and group.
//  - An ordinary file (or none) is replaced atomically: the bytes go to a
//    temporary (O_EXCL, fsync) that takes the old file's extended
//    attributes, which is renamed over the old name. A
//    symbolic link is itself replaced (callers that want the target
//    replaced resolve the link first).
//  - A file with other hard links, or whose owner or group a new file of
//    this process could not carry (not root, another owner), or an
//    extended attribute that it could not carry, is rewritten
//    in place, so every name sees the new text and the owner stays. That
//    is journaled: both texts are saved whole and synced beside it, and the
//    run's ledger records the rewrite before the file is touched; an error
//    puts the old text back, and a kill is finished by the next run on the
//    folder before anything reads the file.
// Permission bits of a new file: `mode` when given, else 0666 less the umask.
int replace_file(const std::string& path, std::string_view content, std::optional<mode_t> mode,
                 RunTemporaries& run);

// Removes the folder `name` of the open folder `dir` with everything in it,
// never following a link (a link inside is removed itself). What cannot be
// removed stays.
void remove_tree(int dir, const char* name);

// Gives the file `tmp` the name `dst` only if nothing of that name exists (a
// dangling link included), atomically where the file system allows it.
// Returns 0, EEXIST when the name is taken (then `tmp` is left in place for
// the caller to remove), or the errno of the failure.
int rename_no_replace(const std::string& tmp, const std::string& dst);

}  // namespace fq
