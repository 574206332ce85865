#include "catalog/shelf.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "catalog/spill.h"
#include "scene/leader.h"

namespace fs = std::filesystem;

namespace {

// True when `path` lies in the folder `root` (both with no link in them).
bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// A scene found, as it waits to be sorted: its fields apart by NULs, the
// real path first, then whether it came through a link, then the path it
// was found by, so that byte order puts a scene's best finding first; then
// the place of the path given among those given, and that path.
std::string found_record(const std::string& real, bool through_link, const std::string& imagery, std::size_t given,
                         const std::string& under, bool under_file) {
  char place[16];
  std::snprintf(place, sizeof place, "%08zu", given);
  std::string r = real;
  r += '\0';
  r += through_link ? '1' : '0';
  r += '\0';
  r += imagery;
  r += '\0';
  r += place;
  r += '\0';
  r += under_file ? 'f' : 'd';
  r += under;
  return r;
}

}  // namespace

shelf_walk::shelf_walk(const std::vector<std::string>& paths, const std::string& scratch)
    : found_(std::make_unique<record_sorter>(scratch)) {
  for (std::size_t g = 0; g < paths.size(); ++g) {
    const std::string& given = paths[g];
    std::error_code ec;
    const fs::file_status st = fs::status(given, ec);
    if (ec || !fs::exists(st)) {
      problems_.push_back(given + ": cannot be opened: " + (ec ? ec.message() : std::string(std::strerror(ENOENT))));
      continue;
    }
    const fs::path real = fs::canonical(given, ec);
    if (ec) {
      problems_.push_back(given + ": cannot be opened: " + ec.message());
      continue;
    }
    if (fs::is_regular_file(st)) {
      found_->add(found_record(real.string(), fs::is_symlink(fs::symlink_status(given, ec)), given, g, given, true));
      continue;
    }
    if (!fs::is_directory(st)) {
      problems_.push_back(given + ": not a file or a folder");
      continue;
    }
    const int fd = open(given.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      problems_.push_back(given + ": cannot be read: " + std::strerror(errno));
      continue;
    }
    walk(fd, given, real.string(), real, g, given);
    close(fd);
  }
}

void shelf_walk::walk(int fd, const std::string& path, const std::string& real, const fs::path& top, std::size_t g,
                      const std::string& given) {
  // the folder read a batch of entries at a time, each folder below it
  // walked as it comes: memory holds a batch a level, whatever the
  // folder's size
  std::vector<char> batch(std::size_t{1} << 15);
  const std::string prefix = path.empty() || path.back() == '/' ? path : path + "/";
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, batch.data(), batch.size());
    if (n < 0) {
      problems_.push_back(given + ": cannot be read: " + std::strerror(errno));
      return;
    }
    if (n == 0) return;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(batch.data() + at);
      at += e->d_reclen;
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        // never into a linked folder; a folder that may not be read is passed by
        const int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) {
          if (errno != EACCES && errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
            problems_.push_back(given + ": cannot be read: " + prefix + name + ": " + std::strerror(errno));
          continue;
        }
        walk(sub, prefix + name, real + "/" + name, top, g, given);
        close(sub);
        continue;
      }
      if (!is_imagery_name(name)) continue;
      if (type == DT_LNK) {
        // a link is followed only to a file inside the folder given
        std::error_code ec;
        const fs::path target = fs::canonical(prefix + name, ec);
        if (ec || !inside(target, top) || !fs::is_regular_file(target, ec)) continue;
        found_->add(found_record(target.string(), true, prefix + name, g, given, false));
      } else if (type == DT_REG) {
        // below the folder given's real path, and in no linked folder: the
        // file's path is its real path
        found_->add(found_record(real + "/" + name, false, prefix + name, g, given, false));
      }
    }
  }
}

shelf_walk::~shelf_walk() = default;

bool shelf_walk::next(shelf_scene& scene) {
  std::string r;
  if (has_pending_) {
    r = std::move(pending_);
    has_pending_ = false;
  } else if (!found_->next(r)) {
    return false;
  }
  // the first of a real path is the one taken; the others skipped
  const std::size_t a = r.find('\0'), b = r.find('\0', a + 1), c = r.find('\0', b + 1), d = r.find('\0', c + 1);
  const std::string real = r.substr(0, a);
  while (found_->next(pending_)) {
    if (pending_.compare(0, a + 1, r, 0, a + 1) != 0) {
      has_pending_ = true;
      break;
    }
  }
  scene.real = real;
  scene.imagery = r.substr(b + 1, c - b - 1);
  scene.under_file = r[d + 1] == 'f';
  scene.under = r.substr(d + 2);
  scene.leader = leader_beside(scene.imagery);
  scene.leader_real.clear();
  if (!scene.leader.empty()) {
    // beside the real imagery, unless the imagery or the leader is a link
    std::error_code ec;
    const fs::path name = fs::path(scene.leader).filename();
    if (r[a + 1] == '0' && !fs::is_symlink(fs::symlink_status(scene.leader, ec)))
      scene.leader_real = (fs::path(real).parent_path() / name).string();
    else
      scene.leader_real = fs::weakly_canonical(fs::absolute(scene.leader), ec).string();
  }
  return true;
}
