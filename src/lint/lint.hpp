// The playlist linter: rules that read an M3U text the way chanvet's parser
// does and say where it will read something other than what the author
// meant. It reads text only; cmd reads files, standard input and URLs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::lint {

enum class Severity { Info, Warning, Error };

// "info", "warning", "error".
std::string_view SeverityName(Severity s);
// The severity of a name as SeverityName spells it; false for another word.
bool ParseSeverity(std::string_view word, Severity& out);

struct Rule {
  std::string_view Id;
  Severity Level;
  std::string_view Summary;  // one line, for the manual page
};

// Every rule, in the order their findings are described.
const std::vector<Rule>& Rules();
// The rule of an id, or null.
const Rule* FindRule(std::string_view id);

struct Finding {
  std::uint64_t Line = 0;  // 1-based
  const Rule* Of = nullptr;
  std::string Message;
};

// Which rules run: all, less `ignore`; with `select` not empty, only those.
struct RuleSet {
  std::vector<std::string> Select;
  std::vector<std::string> Ignore;
  bool Enabled(std::string_view id) const;
};

// The findings of one playlist text, by line (in the order of the rules
// within a line).
std::vector<Finding> Lint(std::string_view content, const RuleSet& rules = {});
// The same findings handed to `sink` in line order, a batch at a time as the
// scan goes, so that a text with millions of findings is not held whole.
using FindingSink = std::function<void(std::vector<Finding>&)>;
void LintTo(std::string_view content, const RuleSet& rules, const FindingSink& sink);

// A URL as duplicates are compared: scheme and host lower-cased, the
// default port (80 for http, 443 for https) and the fragment dropped, an
// empty path written "/".
std::string NormalisedUrl(std::string_view url);
namespace detail {
// NormalisedUrl appended to `out`.
void NormaliseInto(std::string& out, std::string_view url);
}  // namespace detail

// `PATH:LINE: RULE: message` lines.
std::string TextLines(std::string_view path, const std::vector<Finding>& findings);
// One JSON object per finding, without the brackets of the array around them:
// {"path":..,"line":..,"rule":..,"severity":..,"message":..}, comma-joined.
std::string JsonObjects(std::string_view path, const std::vector<Finding>& findings);

}  // namespace chanvet::lint
