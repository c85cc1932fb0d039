// The plain-POSIX forms of the OS layer's calls that have a faster or safer
// form on some systems. sys_posix.cpp defines them; a platform file
// (sys_darwin.cpp, sys_linux.cpp) calls them when the system has no form of
// its own or refuses it at run time. Each keeps the contract of the sys.h
// function of the same name.
#pragma once

#include "sys.h"

namespace fq::sys::posix {

int open_pipe(Fd& read_end, Fd& write_end);
std::unique_ptr<ExitWatch> watch_exit(pid_t pid);
int copy_bytes(int in, int out, off_t size);
int rename_no_replace(const char* from, const char* to);
std::optional<mode_t> current_umask();
std::optional<std::string> executable_dir();

}  // namespace fq::sys::posix
