/*
 * Builds the lint command: its options, a description that lists the rules, and the action that
 * runs it. The action checks option values and rule ids before it opens a playlist, so a usage
 * error leaves standard output empty. It then loads the playlists one at a time and hands their
 * content to lint::LintTo, whose callback both raises the exit status and appends findings to a
 * shared output buffer. That buffer is flushed when it grows large and once more at the end.
 */
#include "cmd/lint.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "checker/download.hpp"
#include "cmd/emit.hpp"
#include "cmd/help.hpp"
#include "lint/lint.hpp"
#include "playlist/sources.hpp"
#include "utils/size_limits.hpp"

namespace chanvet::cmd {

namespace {

struct LintArgs {
  std::string Format;
  std::string Severity;
  std::uint64_t MaxPlaylistSize = 0;
  bool Insecure = false;
};

std::string description() {
  std::string d =
      "Read playlists (files, http or https URLs, - for standard input) with chanvet's own "
      "M3U parser and print one line per finding, PATH:LINE: RULE: message. The status is 0 "
      "when no finding is at or above --severity, 1 when one is, 2 when a playlist cannot be "
      "read (the others are still read).\n\nRules (id, severity, what it finds):\n";
  for (const lint::Rule& r : lint::Rules()) {
    // The leading tab makes RoffText set the rule as a literal line on the manual page; without it
    // the rules would run together into one paragraph.
    d += '\t';
    d.append(r.Id).append(" (").append(lint::SeverityName(r.Level)).append("): ");
    d.append(r.Summary).append("\n");
  }
  d.pop_back();
  return d;
}

bool isUrl(const std::string& word) {
  return word.starts_with("http://") || word.starts_with("https://");
}

// The words of --select and --ignore, each a rule id; the first that is not
// one goes to `bad`.
bool ruleIds(const std::vector<std::string>& words, std::vector<std::string>& out,
             std::string& bad) {
  for (const std::string& w : words) {
    if (w.empty()) continue;
    if (!lint::FindRule(w)) {
      bad = w;
      return false;
    }
    out.push_back(w);
  }
  return true;
}

int usageError(Command& self, const std::string& message) {
  Emit(self.Err(), "Error: " + message + "\n" + UsageText(self));
  return 1;
}

}  // namespace

std::unique_ptr<Command> NewLintCommand() {
  auto c = std::make_unique<Command>("lint", "Find mistakes in playlists", description());
  // The options write through raw pointers into this struct; the action's copy of the shared_ptr
  // keeps it alive after this function returns.
  auto args = std::make_shared<LintArgs>();
  c->AddString("format", 0, "output format: text or json", &args->Format, "text");
  c->AddString("severity", 0, "lowest severity that makes the status 1: info, warning or error",
               &args->Severity, "error");
  c->AddStringList("select", 0, "run only these rules (ids, comma-separated)");
  c->AddStringList("ignore", 0, "do not run these rules (ids, comma-separated)");
  c->AddUint("max-playlist-size", 0, "largest playlist to read or download, in bytes",
             &args->MaxPlaylistSize, utils::kDefaultMaxPlaylistSize);
  c->AddBool("insecure", 'k', "accept a TLS certificate that fails verification", &args->Insecure,
             false);
  c->Action = [args](Command& self, const std::vector<std::string>& words) {
    const bool json = args->Format == "json";
    if (!json && args->Format != "text")
      return usageError(self, "--format is text or json, not \"" + args->Format + "\"");
    lint::Severity threshold;
    if (!lint::ParseSeverity(args->Severity, threshold))
      return usageError(self,
                        "--severity is info, warning or error, not \"" + args->Severity + "\"");
    lint::RuleSet rules;
    std::string bad;
    if (!ruleIds(self.StringList("select"), rules.Select, bad) ||
        !ruleIds(self.StringList("ignore"), rules.Ignore, bad))
      return usageError(self, "no such rule: \"" + bad + "\"");
    if (words.empty())
      return usageError(self, "name a playlist: a file, a URL or - for standard input");

    int status = 0;
    // What is written goes out in pieces of about kFlushAt bytes.
    constexpr std::size_t kFlushAt = 1 << 20;
    // The bracket is opened before any playlist is read, so a JSON run without findings still
    // prints a whole array, [].
    std::string out = json ? "[" : "";
    bool anyJson = false, writeOk = true;
    for (const std::string& word : words) {
      playlist::Playlist pls;
      MaybeError err;
      if (word == "-") {
        auto r = playlist::MakeFromStdin(args->MaxPlaylistSize);
        pls = std::move(r.Value);
        err = std::move(r.Err);
      } else if (isUrl(word)) {
        pls = playlist::MakeFromUrl(word);
        err = checker::Download(pls, http::kPlaylistTimeout, args->MaxPlaylistSize, args->Insecure);
      } else {
        auto r = playlist::MakeFromFile(word, args->MaxPlaylistSize);
        pls = std::move(r.Value);
        err = std::move(r.Err);
      }
      if (err) {
        Emit(self.Err(), "Error: " + word + ": " + err->Message + "\n");
        // 2 is final: the callback below sets 1 only while status is 0. A finding, then an
        // unreadable file, then another finding goes 0, 1, 2, 2.
        status = 2;
        continue;
      }
      lint::LintTo(pls.Content, rules, [&](std::vector<lint::Finding>& batch) {
        for (const lint::Finding& f : batch)
          if (f.Of->Level >= threshold && status == 0) status = 1;
        if (json) {
          // anyJson spans the playlists, so a comma also separates one playlist's objects from the
          // next one's.
          if (anyJson) out += ',';
          out += lint::JsonObjects(word, batch);
          anyJson = true;
        } else {
          out += lint::TextLines(word, batch);
        }
        if (out.size() >= kFlushAt) {
          // Emit stands before && so that a piece is still written after an earlier one failed,
          // while writeOk stays false.
          writeOk = Emit(self.Out(), out) && writeOk;
          out.clear();
        }
      });
    }
    if (json) out += "]\n";
    writeOk = Emit(self.Out(), out) && writeOk;
    // Lost output outranks the findings: a run that would return 0 or 1 returns 2.
    if (!writeOk) return 2;
    return status;
  };
  return c;
}

}  // namespace chanvet::cmd
