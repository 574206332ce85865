#include "convert/catalog_run.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "catalog/run_lock.h"
#include "catalog/shelf.h"
#include "catalog/stac_catalog.h"
#include "convert/catalog_scene.h"
#include "convert/run.h"
#include "support/fatal_error.h"

namespace {

std::string megabytes(std::uint64_t bytes) {
  char s[32];
  std::snprintf(s, sizeof s, "%.0f MB", static_cast<double>(bytes) / 1e6);
  return s;
}

}  // namespace

int run_catalog(const conversion_state& settings, const std::vector<std::string>& paths, output_stream& err) {
  catalog_settings cs;
  cs.out = settings.catalog;
  if (settings.title != nullptr) cs.title = settings.title;
  if (settings.license != nullptr) cs.license = settings.license;
  cs.cog = settings.cog;
  if (settings.data_href != nullptr) {
    cs.data_href = settings.data_href;
    while (cs.data_href.size() > 1 && cs.data_href.back() == '/') cs.data_href.pop_back();
  }
  int status = 0;

  const shelf found = find_scenes(paths);
  for (const std::string& p : found.problems) say(err, "bandpeel: " + p + "\n");
  if (!found.problems.empty()) status = 1;
  if (found.scenes.empty()) {
    say(err, "bandpeel: no imagery file (imag_NN.dat) found in what was given\n");
    return 1;
  }
  std::optional<catalog_lock> lock;
  try {
    lock.emplace(cs.out);
  } catch (const fatal_error& e) {
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }
  const std::vector<planned_item> items = plan_items(found, cs);

  // the scenes read side by side; each outcome kept in its place, so the
  // catalogue is the same however many read
  std::vector<scene_outcome> outcomes(items.size());
  std::atomic<std::size_t> next{0}, done{0};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> thumbnails_written{0}, cogs_written{0};
  std::mutex m;
  std::condition_variable finished;
  unsigned jobs = settings.jobs > 0 ? static_cast<unsigned>(settings.jobs) : std::max(1U, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, items.size()));
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < items.size();) {
      try {
        outcomes[k] = make_catalog_item(items[k], cs, &bytes);
        cogs_written += outcomes[k].files;
        // the quick look goes to its file at once, so that memory holds
        // no more than the scenes being read
        if (outcomes[k].made && !outcomes[k].made->thumbnail.empty()) {
          if (write_if_changed(items[k].dir + "/" + thumbnail_file, outcomes[k].made->thumbnail)) ++thumbnails_written;
          outcomes[k].made->thumbnail.clear();
        }
      } catch (const std::exception& e) {
        outcomes[k].trouble = true;
        outcomes[k].report = "bandpeel: " + items[k].scene.imagery + ": " + e.what() + "\n";
      }
      std::lock_guard<std::mutex> lock(m);
      ++done;
      finished.notify_all();
    }
  };
  // on a terminal this thread tells how far the others have come; else it
  // reads too
  const bool progress = !settings.quiet && err.is_terminal();
  std::vector<std::thread> workers;
  for (unsigned j = progress ? 0 : 1; j < jobs; ++j) workers.emplace_back(work);
  if (progress) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(m);
    while (done < items.size()) {
      finished.wait_for(lock, std::chrono::milliseconds(250));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::uint64_t b = bytes.load();
      say(err, "\rscenes: " + std::to_string(done.load()) + " of " + std::to_string(items.size()) + ", " +
                   megabytes(b) + " read, " + megabytes(seconds > 0 ? static_cast<std::uint64_t>(b / seconds) : 0) +
                   "/s\033[K");
    }
    lock.unlock();
    say(err, "\r\033[K");
  } else {
    work();
  }
  for (auto& t : workers) t.join();

  std::vector<std::optional<made_item>> made;
  int kept = 0, read = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    scene_outcome& o = outcomes[k];
    if (o.trouble) status = 1;
    if (!o.report.empty() && (!settings.quiet || o.trouble)) say(err, o.report);
    if (o.made) (items[k].kept.empty() ? read : kept) += 1;
    made.push_back(std::move(o.made));
  }
  try {
    written w = write_catalog(cs, items, made);
    w.files += thumbnails_written + cogs_written;
    if (!settings.quiet)
      say(err, "bandpeel: catalogue " + cs.out + ": " + std::to_string(kept + read) + (kept + read == 1 ? " Item" : " Items") +
                   " (" + std::to_string(read) + " read, " + std::to_string(kept) + " unchanged, " +
                   std::to_string(w.removed) + " removed), " + std::to_string(w.files) +
                   (w.files == 1 ? " file" : " files") + " written\n");
  } catch (const fatal_error& e) {
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }
  return status;
}
