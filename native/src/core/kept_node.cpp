#include "kept_node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "discovery.h"
#include "files.h"
#include "process.h"
#include "setup_record.h"
#include "start_files.h"
#include "sys/sys.h"
#include "text.h"

namespace fq {

namespace {

using sys::Fd;

constexpr std::uint32_t kFatMagic = 0xCAFEBABE;
constexpr std::uint32_t kFatMagic64 = 0xCAFEBABF;
// Far more architectures than any universal file holds; a Java class file,
// which starts with the same magic, has its version number here.
constexpr std::uint32_t kMostSlices = 16;

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint64_t be64(const unsigned char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

bool read_at(int fd, void* buf, size_t n, off_t at) {
  auto* out = static_cast<unsigned char*>(buf);
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<size_t>(got);
    at += got;
  }
  return true;
}

// Exactly `range` of `in` to `out`: 0 or errno.
int copy_range(int in, int out, ByteRange range) {
  std::vector<char> buf(size_t{1} << 20);
  off_t at = range.offset;
  off_t left = range.size;
  while (left > 0) {
    const size_t want = left < static_cast<off_t>(buf.size()) ? static_cast<size_t>(left) : buf.size();
    const ssize_t got = ::pread(in, buf.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;  // the file shrank under us
    if (int err = sys::write_all(out, buf.data(), static_cast<size_t>(got))) return err;
    at += got;
    left -= got;
  }
  return 0;
}

// This Mac's own architecture: Apple silicon says so even to a program
// translated by Rosetta, whose copy must be the native one.
std::uint32_t this_mac_cpu(const Context& ctx) {
  const auto arm64 = tool_query(ctx, ctx.programs.sysctl, {"-n", "hw.optional.arm64"});
  return arm64 && *arm64 == "1" ? kCpuArm64 : kCpuX86_64;
}

std::string megabytes(off_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e6);
  std::string out = text;
  for (char& c : out) {
    if (c == '.') c = ',';
  }
  return out;
}

}  // namespace

std::string kept_node_path(const Context& ctx) {
  const std::string record = record_path(ctx);
  return join_path(join_path(record.substr(0, record.rfind('/')), "node"), "node");
}

bool is_universal(int fd, off_t size) {
  unsigned char head[8];
  if (size < 8 || !read_at(fd, head, sizeof head, 0)) return false;
  const std::uint32_t magic = be32(head);
  const std::uint32_t count = be32(head + 4);
  return (magic == kFatMagic || magic == kFatMagic64) && count > 0 && count <= kMostSlices;
}

std::optional<ByteRange> program_bytes(int fd, off_t size, std::uint32_t cpu) {
  if (!is_universal(fd, size)) return ByteRange{0, size};
  unsigned char head[8];
  if (!read_at(fd, head, sizeof head, 0)) return std::nullopt;
  const std::uint32_t magic = be32(head);
  const std::uint32_t count = be32(head + 4);
  const size_t entry = magic == kFatMagic ? 20 : 32;  // fat_arch, fat_arch_64
  for (std::uint32_t i = 0; i < count; ++i) {
    unsigned char a[32];
    if (!read_at(fd, a, entry, static_cast<off_t>(8 + i * entry))) return std::nullopt;
    if (be32(a) != cpu) continue;
    const std::uint64_t offset = magic == kFatMagic ? be32(a + 8) : be64(a + 8);
    const std::uint64_t length = magic == kFatMagic ? be32(a + 12) : be64(a + 16);
    if (length == 0 || offset > static_cast<std::uint64_t>(size) ||
        length > static_cast<std::uint64_t>(size) - offset) {
      return std::nullopt;
    }
    return ByteRange{static_cast<off_t>(offset), static_cast<off_t>(length)};
  }
  return std::nullopt;
}

std::optional<std::string> keep_node_for_kit(const Context& ctx, const std::string& home) {
  const auto node = find_node(ctx, home);
  if (!node || node->origin != "incorporato") return std::nullopt;  // the Mac's own serves, or none
  const std::string kept = kept_node_path(ctx);
  if (const auto version = tool_query(ctx, kept, {"--version"})) {
    if (!(version_numbers(node->version) > version_numbers(*version))) return std::nullopt;
  }
  const std::string cannot = "Non riesco a copiare Node.js per il Kit in " + kept + ": ";
  auto own = own_folder(ctx);
  if (!own.ok()) return cannot + own.error();
  const std::string dir = join_path(own.value(), "node");
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return cannot + system_error_text(errno);
  const Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir_fd) return cannot + system_error_text(errno);
  auto run = RunTemporaries::begin(dir);
  if (!run.ok()) return cannot + run.error();

  const Fd in(::open(node->path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!in || ::fstat(in.get(), &st) != 0) return cannot + system_error_text(errno);
  const std::optional<ByteRange> range =
      is_universal(in.get(), st.st_size) ? program_bytes(in.get(), st.st_size, this_mac_cpu(ctx))
                                         : ByteRange{0, st.st_size};
  if (!range) return cannot + "il Node.js dell'app non ha la parte per questo Mac.";

  const std::string tmp = join_path(dir, run.value()->next_name());
  Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!out) return cannot + system_error_text(errno);
  int err = copy_range(in.get(), out.get(), *range);
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (::close(out.release()) != 0 && err == 0) err = errno;
  // The copy must run before it takes the place of one that does.
  if (err == 0 && !tool_query(ctx, tmp, {"--version"})) err = ENOEXEC;
  if (err == 0 && ::rename(tmp.c_str(), kept.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return cannot + system_error_text(err);
  }
  return "Node.js " + node->version + " copiato per il Kit (" + megabytes(range->size) +
         " MB, in " + dir + "): il Kit funziona anche senza l'app.";
}

}  // namespace fq
