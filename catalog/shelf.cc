#include "catalog/shelf.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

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

}  // namespace

shelf find_scenes(const std::vector<std::string>& paths) {
  shelf found;
  std::map<std::string, shelf_scene> by_real;
  auto take = [&](const std::string& imagery, const fs::path& real) {
    by_real.try_emplace(real.string(), shelf_scene{imagery, leader_beside(imagery), real.string()});
  };
  for (const std::string& given : paths) {
    std::error_code ec;
    const fs::file_status st = fs::status(given, ec);
    if (ec || !fs::exists(st)) {
      found.problems.push_back(given + ": cannot be opened: " +
                               (ec ? ec.message() : std::string(std::strerror(ENOENT))));
      continue;
    }
    const fs::path real = fs::canonical(given, ec);
    if (ec) {
      found.problems.push_back(given + ": cannot be opened: " + ec.message());
      continue;
    }
    if (fs::is_regular_file(st)) {
      take(given, real);
      continue;
    }
    if (!fs::is_directory(st)) {
      found.problems.push_back(given + ": not a file or a folder");
      continue;
    }
    fs::recursive_directory_iterator it(given, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) {
      found.problems.push_back(given + ": cannot be read: " + ec.message());
      continue;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) {
        found.problems.push_back(given + ": cannot be read: " + ec.message());
        break;
      }
      const fs::directory_entry& e = *it;
      if (!is_imagery_name(e.path().filename().string())) continue;
      std::error_code link_ec;
      if (e.is_symlink(link_ec)) {
        // a link is followed only to a file inside the folder given
        const fs::path target = fs::canonical(e.path(), link_ec);
        if (link_ec || !inside(target, real) || !fs::is_regular_file(target, link_ec)) continue;
        take(e.path().string(), target);
      } else if (e.is_regular_file(link_ec)) {
        take(e.path().string(), fs::canonical(e.path(), link_ec));
      }
    }
  }
  for (auto& [real, scene] : by_real) found.scenes.push_back(std::move(scene));
  return found;
}
