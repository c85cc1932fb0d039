// The files that start the assistant and the kit client without the
// installer: the launcher a person double-clicks in the home folder, the
// kit launcher its map names, and the sign-in launcher kept in the
// installer's own folder.
#pragma once

#include <string>
#include <vector>

#include "context.h"
#include "files.h"
#include "result.h"

namespace fq {

// In the home folder: opens in Terminal on a double-click (a .command file)
// and starts Claude Code there.
inline constexpr const char* kFolderLauncherName = "Avvia il Fenduro.command";
// In the home folder: runs the kit client with a usable Node, the command the
// folder's map gives the assistant (`sh kit.sh stato`).
inline constexpr const char* kKitLauncherName = "kit.sh";
// In the installer's own folder: the sign-in, for when Terminal refuses to be
// driven.
inline constexpr const char* kSignInLauncherName = "Accedi a Claude.command";

// The folder launcher: POSIX shell that moves to the folder it lies in,
// wherever that has been moved, and starts the first `claude` found where
// the installer looks (never a path fixed now), or says in Italian that
// Claude Code is missing and ends with status 1.
std::string folder_launcher_text();

// The kit launcher: POSIX shell that moves to its folder and runs kit.mjs
// there with the first Node found where the installer looks (Homebrew's,
// the home's, PATH, nvm's) that is at least 20.19.3, else with the copy
// kept at `kept_node` (see keep_node_for_kit), else says in Italian that
// Node.js is missing and ends with status 1.
std::string kit_launcher_text(const std::string& kept_node);

// What placing a file that the user may have changed did.
enum class Placement {
  made,       // it was missing and is there now
  unchanged,  // it was there already, exactly as it would be written
  kept,       // something else of that name is there, left as it is
};

// Puts `text` at `name` in `folder` (executable: 0755 less the umask) when
// no entry of that name exists, a dangling link included; never replaces
// and never writes through a link. The bytes go to a temporary of `run`
// renamed into place without replacing, so a kill leaves no short file
// that a later run would take for one the user changed.
// Failure: "<path>: " and the system's error text.
Result<Placement> place_file(const std::string& folder, const std::string& name,
                             const std::string& text, RunTemporaries& run);

// prepara_cartella's step for the launchers: places them, keeps a Node for
// the kit launcher where the Mac has none (keep_node_for_kit), and adds the
// report lines.
Result<Nothing> place_folder_launchers(const Context& ctx, const std::string& folder,
                                       RunTemporaries& run, std::vector<std::string>& lines);

// The installer's own folder (`Fenduro QUARN` in the application-data
// folder, where the setup record lives), created 0700 when missing and
// never reached through a link in its own place. Failure: Italian.
Result<std::string> own_folder(const Context& ctx);

// Writes the sign-in launcher (replacing the one an earlier sign-in wrote)
// in the installer's own folder; it runs `shell_line` with `program_dir`
// first on PATH. Answers its path.
Result<std::string> write_sign_in_launcher(const Context& ctx, const std::string& program_dir,
                                           const std::string& shell_line);

}  // namespace fq
