// The home folder: the folder rules, the picker and `prepara_cartella`.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "result.h"

namespace fq {

// The folder rules: the trimmed folder path, or the first refusal's message.
// With `ignore_case`, every comparison (the system folders, the home
// directory and its Library and .claude) ignores letter case; the accepted
// path is still the argument as typed. Without it, case is ignored where
// this system's file systems ignore it (sys::names_ignore_case).
Result<std::string> folder_rules(const std::string& cartella, const std::string& home, bool dry,
                                 bool ignore_case);
Result<std::string> folder_rules(const std::string& cartella, const std::string& home, bool dry);

// The rules on the text, then again on the path with its links resolved
// (against the home directory resolved too), so that a way round through a
// link (on a Mac, /Volumes/<startup disk> leads to /) meets the refusal its
// target would. The answer is still the trimmed argument.
Result<std::string> folder_rules_resolved(const std::string& cartella, const std::string& home, bool dry);

// The path with every link of its part that exists resolved; the part that
// does not exist yet follows as typed. As typed when it cannot be resolved.
std::string resolved_path(const std::string& path);

// folder_rules_resolved, with the home directory and dry-run flag read from
// the context now.
Result<std::string> checked_folder(const Context& ctx, const std::string& cartella);

// The picked folder's path, or nothing when the user cancelled; a path that
// is not valid UTF-8 is refused, since no text could name that folder.
Result<std::optional<std::string>> scegli_cartella(const Context& ctx);

// The name rule: the trimmed name, of 1 to 80 bytes, or why not.
Result<std::string> checked_name(const std::string& nome);

// What a folder holds now, as the folder screen tells it: nothing there yet,
// an empty folder (a Finder's .DS_Store aside), a folder the installer has
// prepared (.kit/installer.json), or a folder holding other things.
enum class FolderContent { fresh, empty, prepared, other };

// The wire word: "nuova", "vuota", "fenduro" or "altro".
const char* folder_content_name(FolderContent content);

// `controlla_cartella`: the folder rules that `prepara_cartella` applies
// (links resolved), then a look at what is there. It only reads: nothing is
// created, written or journaled. Something in the way that no preparation
// could use (a file, a link to nowhere, a folder it may not look into) is
// refused with a sentence that names it.
Result<FolderContent> controlla_cartella(const Context& ctx, const std::string& cartella);

Result<std::vector<std::string>> prepara_cartella(const Context& ctx, const std::string& cartella,
                                                  const std::string& nome,
                                                  const std::string& telegram);

}  // namespace fq
