// After an install: the account's own Terminal must find `claude`. The
// vendor's script puts it in ~/.local/bin, which a Mac's zsh does not have
// on its PATH.
#pragma once

#include <string>

#include "context.h"

namespace fq {

// The line added to a shell's start-up file, and the mark that tells it is
// the installer's (it is never added twice).
inline constexpr const char* kProfileMark = "# aggiunto da Fenduro QUARN";
inline constexpr const char* kProfileLine =
    "export PATH=\"$HOME/.local/bin:$PATH\"  # aggiunto da Fenduro QUARN";

// The start-up file a login shell reads for the account's shell `shell`
// (a path from the user database) in `home`: ~/.zshrc for zsh; for bash the
// first of ~/.bash_profile, ~/.bash_login and ~/.profile that exists (bash
// reads only that one, so a new ~/.bash_profile would hide the others),
// else ~/.bash_profile. Empty for any other shell.
std::string profile_file(const std::string& shell, const std::string& home);

// Asks the account's login shell (`$SHELL -l -i -c 'command -v claude'`,
// with the shell of the user database, an environment as a new Terminal
// window has it, empty input and the tool query's limit) whether it finds
// `claude`. When it does not and ~/.local/bin holds claude, appends
// kProfileLine to profile_file(): the file is created when missing, gets a
// line break first when it does not end with one, and is never touched
// when it already holds the mark or is anything but a regular file owned by
// this user (a link included); the user's own bytes stay as they are. In
// dry-run mode the journal says what would be added instead. Everything it
// did or left is said on the progress channel; it never fails the install.
// A context that cannot ask the user database (no account_shell) skips it.
void make_login_shell_find_claude(const Context& ctx, const std::string& home);

}  // namespace fq
