// Finding node and claude, the Node version rule and the sign-in check.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace fq {

struct NodeFinding {
  std::string path;
  std::string version;  // the --version answer, unchanged
  std::string origin;   // "sistema" or "incorporato"
};

// The program search: the first candidate directory holding a regular file
// of that name (links followed). `home` is the usable home (home_dir), or "" when
// there is none: the home's directories are then not searched.
std::optional<std::string> find_program(const Context& ctx, std::string_view name,
                                        const std::string& home);

// True when the version text is at least 20.19.3.
bool node_version_ok(std::string_view version);

// True when a `claude --version` answer names a release that has the `auth`
// subcommands (`claude auth status`, `claude auth login`): 2.1.41 or later.
bool claude_has_auth(std::string_view version);

// The Node lookup: a new-enough node found by the search, else the Node
// shipped beside the executable (or QRN_NODE_INCORPORATO in dry-run mode).
std::optional<NodeFinding> find_node(const Context& ctx, const std::string& home);

// True when HOME/.claude/.credentials.json is a regular file (links followed).
bool signed_in(const std::string& home);

// The PATH a found program runs with: its own directory first, then
// /opt/homebrew/bin and /usr/local/bin, then the inherited value (the
// system's directories when there is none). An app started from Finder
// inherits only the system's directories, and an npm-installed `claude` is a
// `#!/usr/bin/env node` script that needs the `node` installed beside it.
std::string found_program_path(const Context& ctx, std::string_view program);

// The inherited environment with that PATH.
std::vector<std::string> found_program_env(const Context& ctx, std::string_view program);

// A tool query of a program the search found, in found_program_env.
std::optional<std::string> ask_found(const Context& ctx, const std::string& program,
                                     const std::vector<std::string>& args);

// The `--version` answer of the `claude` at `path`, when it gives one that
// is not empty: a claude that answers nothing is not one that works.
std::optional<std::string> claude_version(const Context& ctx, const std::string& path);

// Whether the user is signed in to Claude, for a `claude` at `path` that
// answered `version`: asked of the program (`claude auth status`: exit 0
// yes, 1 no, anything else unknown) where its release has the command,
// since on a Mac the sign-in lives in the Keychain; older releases are
// never given `auth`, and the credentials file answers for them.
std::optional<bool> sign_in_state(const Context& ctx, const std::string& path, std::string_view version,
                                  const std::string& home);

}  // namespace fq
