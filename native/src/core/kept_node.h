// The Node the kit launcher falls back to once the installer is gone: the
// app's own Node lives inside the app, and dies with it (moved, deleted, or
// translocated when started from Downloads). On a Mac with no usable Node
// of its own, a copy of the app's, for this Mac's architecture, is kept in
// the installer's own folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "context.h"

namespace fq {

// Where the copy is kept: "node/node" in the installer's own folder (see
// own_folder), whether or not it is there.
std::string kept_node_path(const Context& ctx);

// Mach-O CPU types of the two Mac architectures.
inline constexpr std::uint32_t kCpuX86_64 = 0x01000007;
inline constexpr std::uint32_t kCpuArm64 = 0x0100000C;

// The bytes of `fd` (a file of `size` bytes) that hold the program for
// `cpu`: in a universal (fat) Mach-O, that architecture's slice, which
// carries its own code signature, so the slice alone is signed as shipped
// (what `lipo -thin` writes); any other file whole. Nothing for a universal
// file without that slice or with a header that does not fit the file.
// True for a universal (fat) Mach-O header at the start of `fd`.
bool is_universal(int fd, off_t size);
struct ByteRange {
  off_t offset = 0;
  off_t size = 0;
};
std::optional<ByteRange> program_bytes(int fd, off_t size, std::uint32_t cpu);

// prepara_cartella's step: when the Node lookup finds no usable Node on the
// Mac and the app's own is there, copies it to kept_node_path() unless a
// copy there answers a version at least as new. The copy is written under
// a temporary name, must answer --version, and then replaces the old one.
// A report line when it copied or could not; nothing when no copy was
// needed. Never fails the preparation: the folder is usable without it
// while the app is there.
std::optional<std::string> keep_node_for_kit(const Context& ctx, const std::string& home);

}  // namespace fq
