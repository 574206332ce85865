#include "convert/catalog_run.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "catalog/catalog_build.h"
#include "catalog/run_lock.h"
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
  // each scene's buffers are taken and let go again, scene after scene:
  // the heap's top is kept rather than given back and asked for each time
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
  mallopt(M_TOP_PAD, 1 << 20);
  catalog_settings cs;
  cs.out = settings.catalog;
  if (settings.title != nullptr) cs.title = settings.title;
  if (settings.license != nullptr) cs.license = settings.license;
  cs.cog = settings.cog;
  if (settings.crs != nullptr) cs.crs = settings.crs;
  cs.resolution = settings.resolution;
  cs.units = settings.units;
  if (settings.data_href != nullptr) {
    cs.data_href = settings.data_href;
    while (cs.data_href.size() > 1 && cs.data_href.back() == '/') cs.data_href.pop_back();
  }
  int status = 0;
  std::optional<catalog_lock> lock;
  std::optional<catalog_build> build;
  try {
    lock.emplace(cs.out);
    build.emplace(cs, paths);
  } catch (const fatal_error& e) {
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }
  for (const std::string& p : build->problems()) say(err, "bandpeel: " + p + "\n");
  if (!build->problems().empty()) status = 1;
  if (build->scenes() == 0) {
    say(err, "bandpeel: no imagery file (imag_NN.dat) found in what was given\n");
    return 1;
  }
  const bool progress = !settings.quiet && err.is_terminal();
  // each scene's report as it is put in place, in the order of the paths
  build->on_report([&](const std::string& lines, bool trouble) {
    if (!settings.quiet || trouble) say(err, (progress ? "\r\033[K" : "") + lines);
  });

  // the scenes read side by side; the build puts each outcome in its place,
  // so the catalogue is the same however many read
  unsigned jobs = settings.jobs > 0 ? static_cast<unsigned>(settings.jobs) : std::max(1U, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, build->scenes()));
  build->set_window(256 + 16 * std::size_t{jobs});
  std::atomic<std::uint64_t> bytes{0};
  std::mutex m;
  std::condition_variable changed;
  std::string failure;  // a file of the catalogue that cannot be written ends the run
  bool over = false;
  auto work = [&] {
    std::unique_lock<std::mutex> held(m);
    while (failure.empty()) {
      std::vector<std::pair<std::size_t, planned_item>> reads;
      try {
        reads = build->next_reads(1);
      } catch (const fatal_error& e) {
        failure = e.what();
        break;
      }
      if (reads.empty()) {
        if (build->handed_out()) break;
        changed.wait(held);  // the window is full: a scene before the others is still being read
        continue;
      }
      auto& [place, item] = reads.front();
      held.unlock();
      item_outcome o;
      try {
        o = make_catalog_item(item, cs, &bytes);
      } catch (const std::exception& e) {
        o.trouble = true;
        o.report = "bandpeel: " + item.scene.imagery + ": " + e.what() + "\n";
      }
      held.lock();
      try {
        build->give(place, std::move(o));
      } catch (const fatal_error& e) {
        failure = e.what();
      }
      changed.notify_all();
    }
    changed.notify_all();
  };
  // on a terminal this thread tells how far the others have come; else it
  // reads too
  std::vector<std::thread> workers;
  for (unsigned j = progress ? 0 : 1; j < jobs; ++j) workers.emplace_back(work);
  if (progress) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> held(m);
    while (!over) {
      changed.wait_for(held, std::chrono::milliseconds(250));
      over = !failure.empty() || (build->handed_out() && build->out() == 0);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::uint64_t b = bytes.load();
      say(err, "\rscenes: " + std::to_string(build->done()) + " of " + std::to_string(build->scenes()) + ", " +
                   megabytes(b) + " read, " + megabytes(seconds > 0 ? static_cast<std::uint64_t>(b / seconds) : 0) +
                   "/s\033[K");
    }
    held.unlock();
    say(err, "\r\033[K");
  } else {
    work();
  }
  for (auto& t : workers) t.join();
  if (!failure.empty()) {
    say(err, "bandpeel: " + failure + "\n");
    return 1;
  }
  try {
    const build_counts c = build->finish();
    if (c.trouble) status = 1;
    if (!settings.quiet)
      say(err, "bandpeel: catalogue " + cs.out + ": " + std::to_string(c.items) + (c.items == 1 ? " Item" : " Items") +
                   " (" + std::to_string(c.read) + " read, " + std::to_string(c.unchanged) + " unchanged, " +
                   std::to_string(c.removed) + " removed), " + std::to_string(c.files) +
                   (c.files == 1 ? " file" : " files") + " written\n");
  } catch (const fatal_error& e) {
    say(err, std::string("bandpeel: ") + e.what() + "\n");
    return 1;
  }
  return status;
}
