#include "files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "sys/sys.h"

namespace fq {

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out.append(name);
  return out;
}

bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ReadOutcome read_whole_file(const std::string& path) {
  ReadOutcome r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    r.error = errno;
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    ::close(fd);
    return r;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    r.error = EISDIR;
    return r;
  }
  if (S_ISREG(st.st_mode) && st.st_size > 0) r.bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      r.bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      r.error = errno;
      r.bytes.clear();
      break;
    }
  }
  ::close(fd);
  return r;
}

namespace {

std::string dir_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

constexpr size_t kRandomDigits = 8;

bool is_hex_suffix(std::string_view s) {
  if (s.size() != kRandomDigits) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

void DirCloser::operator()(DIR* d) const { ::closedir(d); }

Dir open_dir(const std::string& path) { return Dir(::opendir(path.c_str())); }

std::string copy_temp_name(unsigned random_bits) {
  char suffix[16];
  snprintf(suffix, sizeof suffix, "%08x", random_bits);
  return std::string(kCopyTempPrefix) + suffix;
}

bool is_own_temporary(std::string_view name, std::initializer_list<std::string_view> rewritten) {
  if (name.substr(0, kCopyTempPrefix.size()) == kCopyTempPrefix) {
    return is_hex_suffix(name.substr(kCopyTempPrefix.size()));
  }
  constexpr std::string_view kTmp = ".tmp-";
  for (std::string_view base : rewritten) {
    const size_t head = 1 + base.size() + kTmp.size();
    if (name.size() == head + kRandomDigits && name[0] == '.' && name.substr(1, base.size()) == base &&
        name.substr(1 + base.size(), kTmp.size()) == kTmp && is_hex_suffix(name.substr(head))) {
      return true;
    }
  }
  return false;
}

void remove_own_temporaries(const std::string& dir,
                            std::initializer_list<std::string_view> rewritten) {
  const Dir d = open_dir(dir);
  if (!d) return;
  const int dfd = ::dirfd(d.get());
  while (const dirent* e = ::readdir(d.get())) {
    if (e->d_name[0] != '.' || !is_own_temporary(e->d_name, rewritten)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      ::unlinkat(dfd, e->d_name, 0);
    }
  }
}

int rename_no_replace(const std::string& tmp, const std::string& dst) {
  return sys::rename_no_replace(tmp.c_str(), dst.c_str());
}

int replace_file(const std::string& path, std::string_view content, std::optional<mode_t> mode) {
  if (!mode) {
    struct stat old {};
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  }
  const std::string dir = dir_of(path);
  const std::string base = base_of(path);
  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    tmp = join_path(dir, "." + base + ".tmp-" + suffix);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return errno;
  }
  if (fd < 0) return EEXIST;
  int err = 0;
  if (mode && ::fchmod(fd, *mode) != 0) err = errno;
  if (err == 0) err = sys::write_all(fd, content.data(), content.size());
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return err;
  }
  // Make the rename itself durable; a failure here loses nothing.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return 0;
}

}  // namespace fq
