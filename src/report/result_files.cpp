/*
 * Writes the result files of one pass into a folder. WriteResults makes the folder, works out the
 * outcomes once and hands them to one writer after another, each run by writeFile between the Open
 * and the Commit of its own AtomicFile. The changes against a baseline are computed once and serve
 * both changes.csv and summary.md. SummaryText builds the same Markdown as a string, without a
 * folder.
 */
#include "report/result_files.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "logger/output.hpp"
#include "report/writers.hpp"
#include "utils/atomic_file.hpp"
#include "utils/utils.hpp"

namespace chanvet::report {
namespace {

// How many entries summary.md lists in each of its lists.
constexpr std::size_t kListed = 200;

void reportFailure(FILE* err, const Error& e) {
  logger::WriteAndFlush(err, "Error: cannot write the result files: " + e.Message + "\n");
}

// One file written whole by `fill`; a failure is reported on `err`.
template <class Fill>
bool writeFile(const std::string& dir, const char* name, FILE* err, Fill&& fill) {
  const std::string path = dir + "/" + name;
  utils::AtomicFile f;
  // `e` takes the error of Open or, if that went well, of Commit, so a file that fails gives one
  // error line. `fill` never runs on a file that did not open.
  MaybeError e = f.Open(path);
  if (!e) {
    fill(f);
    e = f.Commit();
  }
  if (!e) return true;
  reportFailure(err, *e);
  return false;
}

}  // namespace

MaybeError MakeResultDir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error("make " + dir + ": " + ec.message());
  // Refuses a path that exists as something other than a directory.
  if (!std::filesystem::is_directory(dir, ec)) return Error(utils::OsError("make", dir, ENOTDIR));
  return std::nullopt;
}

bool WriteResults(const ResultFiles& files, const checker::PassRecord& record, FILE* err,
                  const Gates* gates) {
  // Without the folder no file could be written, so this gives one error line instead of one per
  // file.
  if (MaybeError e = MakeResultDir(files.Dir)) {
    reportFailure(err, *e);
    return false;
  }
  PassOutcomes pass = OutcomesOf(record);
  pass.FilesNotRead = files.FilesNotRead;
  const std::string& dir = files.Dir;
  bool ok = true;
  // &= evaluates its right side even when `ok` is already false, which && would not: a failed file
  // does not keep the later ones from being written.
  ok &= writeFile(dir, "online.m3u", err,
                  [&](utils::AtomicFile& f) { detail::WriteM3u(f, pass, true); });
  ok &= writeFile(dir, "failed.m3u", err,
                  [&](utils::AtomicFile& f) { detail::WriteM3u(f, pass, false); });
  ok &= writeFile(dir, "results.csv", err,
                  [&](utils::AtomicFile& f) { detail::WriteResultsCsv(f, pass); });
  std::vector<detail::Change> changes;
  if (files.Against) {
    changes = detail::ChangesOf(pass, *files.Against);
    ok &= writeFile(dir, "changes.csv", err,
                    [&](utils::AtomicFile& f) { detail::WriteChangesCsv(f, changes); });
  }
  ok &= writeFile(dir, "summary.md", err, [&](utils::AtomicFile& f) {
    // A null pointer means no baseline; an empty list means a baseline with no changes found.
    f.Write(detail::SummaryMarkdown(pass, files.Against ? &changes : nullptr, kListed, gates));
  });
  return ok;
}

namespace detail {

std::string SummaryText(const checker::PassRecord& record, const Baseline* against,
                        std::size_t listed, const Gates* gates,
                        const std::vector<checker::UnreadInput>* filesNotRead) {
  PassOutcomes pass = OutcomesOf(record);
  pass.FilesNotRead = filesNotRead;
  if (!against) return SummaryMarkdown(pass, nullptr, listed, gates);
  const std::vector<Change> changes = ChangesOf(pass, *against);
  return SummaryMarkdown(pass, &changes, listed, gates);
}

}  // namespace detail

}  // namespace chanvet::report
