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
  // A scene reached twice is the one found as it lies (its own name, its
  // leader beside it) rather than through a link to it; between two of a
  // kind, the first path in byte order: never the file system's order.
  std::map<std::string, std::pair<bool, shelf_scene>> by_real;  // by real path: through a link?, the scene
  std::string under;  // the path given that the walk is under
  auto take = [&](const std::string& imagery, const fs::path& real, bool through_link) {
    auto [at, fresh] = by_real.try_emplace(real.string(), through_link, shelf_scene{imagery, "", real.string(), under});
    auto& [linked, scene] = at->second;
    if (!fresh && std::make_pair(through_link, imagery) < std::make_pair(linked, scene.imagery)) {
      linked = through_link;
      scene.imagery = imagery;
      scene.under = under;
    }
  };
  for (const std::string& given : paths) {
    under = given;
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
      take(given, real, fs::is_symlink(fs::symlink_status(given, ec)));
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
        take(e.path().string(), target, true);
      } else if (e.is_regular_file(link_ec)) {
        const fs::path target = fs::canonical(e.path(), link_ec);
        take(e.path().string(), target, false);
      }
    }
  }
  for (auto& [real, taken] : by_real) {
    taken.second.leader = leader_beside(taken.second.imagery);
    found.scenes.push_back(std::move(taken.second));
  }
  return found;
}
