/*
 * Writes the chanvet(1) manual page as roff text. ManPage puts the sections in order, joining what
 * it reads from the command tree (names, descriptions, options) with the exit status table and the
 * prose constants kept here. The tree is walked once for the synopsis lines and once more for the
 * command subsections. Plain text becomes roff in two steps: RoffText handles paragraphs and
 * literal blocks, and escapeLine handles the characters of a single line. Text must be escaped
 * exactly once, so the constants stay unescaped and the font helpers escape what they are given.
 */
#include "cmd/manpage.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "cmd/exit_status.hpp"

namespace chanvet::cmd {
namespace {

// Escapes one line of text for the body of a man page.
std::string escapeLine(std::string_view line) {
  std::string out;
  // roff takes a line that starts with a dot or an apostrophe as a request and would drop it from
  // the text. The zero-width \& in front prevents that: ".env -v" becomes "\&.env \-v".
  if (!line.empty() && (line[0] == '.' || line[0] == '\'')) out = "\\&";
  for (char c : line) {
    // A bare backslash would start a roff escape, and a bare hyphen may be typeset as a different
    // character, which breaks option names copied from the page.
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out.push_back(c);
  }
  return out;
}

// Takes plain text, since it escapes the argument itself; text that is already roff would show its
// escapes. \fR returns to roman rather than to the font before, so bold and italic do not nest.
std::string bold(std::string_view s) { return "\\fB" + escapeLine(s) + "\\fR"; }
std::string italic(std::string_view s) { return "\\fI" + escapeLine(s) + "\\fR"; }

// ".TP" with its tag line and body.
std::string tagged(const std::string& tag, std::string_view body) {
  // .TP takes the next input line as the tag, so the tag must be a single line of finished roff
  // without a line break. The body is plain text and is converted here.
  return ".TP\n" + tag + "\n" + RoffText(body);
}

// Sorted by name, so the page does not depend on the order in which commands were added. The
// pointers are borrowed: the children stay owned by the command.
std::vector<Command*> visibleChildren(const Command& c) {
  std::vector<Command*> out;
  for (const auto& child : c.Children())
    if (!child->Hidden) out.push_back(child.get());
  std::sort(out.begin(), out.end(), [](Command* a, Command* b) { return a->Name < b->Name; });
  return out;
}

// "-c, --code strings" in bold and italics.
std::string optionTag(const Option& o) {
  // For lint's insecure option, whose short form is k, the tag starts as \fB\-k\fR,
  // \fB\-\-insecure\fR. The type word follows in italics unless it is an empty string; it is
  // dereferenced to find out, so it may not be null.
  std::string tag;
  if (o.Short) tag = bold(std::string("-") + o.Short) + ", ";
  tag += bold("--" + o.Name);
  if (*o.TypeWord()) tag += std::string(" ") + italic(o.TypeWord());
  return tag;
}

// The option's help line, its default as help shows it.
std::string optionBody(const Option& o) {
  std::string body = o.Usage;
  if (!o.DefaultText.empty()) body += " (default " + o.DefaultText + ")";
  return body;
}

// Operands a command takes besides its options, as its synopsis shows them.
std::string operands(const Command& c) {
  // A parent that has no parent itself is the root, so only top-level commands match; a deeper
  // command that happens to be called help or lint gets no operands. The leading space lets
  // callers append the result directly to the path.
  if (c.Name == "help" && c.Parent() && !c.Parent()->Parent()) return " [command]";
  if (c.Name == "lint" && c.Parent() && !c.Parent()->Parent()) return " FILE|URL|-...";
  return {};
}

// "chanvet check [options]", one synopsis line per command that runs.
void synopsis(Command& c, std::string& out) {
  std::vector<Command*> children = visibleChildren(c);
  // The root gets no line of its own, nor does a command without an action, but the children of
  // both are still visited below.
  if (c.Parent() && c.Action) {
    // The help option does not count, or "[options]" would stand after commands that have nothing
    // else to set.
    bool ownOptions = false;
    for (Option* o : c.LocalOptions())
      if (o->Name != "help") ownOptions = true;
    out += bold(c.Path());
    if (ownOptions) out += " [" + italic("options") + "]";
    // The .br ends the output line; without it roff would fill all the synopses into one
    // paragraph. For lint the line reads: chanvet lint [options] FILE|URL|-...
    out += escapeLine(operands(c)) + "\n.br\n";
  }
  for (Command* child : children) synopsis(*child, out);
}

// One subsection per command: its description and its own options (the help
// option, which every command has, is listed once under OPTIONS).
void commandSections(Command& c, std::string& out) {
  // Depth first: a command's text and options come before the subsections of its children. Nested
  // commands get the same .SS level, so the full path in the heading is what shows where they
  // belong.
  for (Command* child : visibleChildren(c)) {
    out += ".SS \"" + escapeLine(child->Path() + operands(*child)) + "\"\n";
    // A command without a long description falls back on its summary, so its heading is still
    // followed by text.
    out += RoffText(child->Description.empty() ? child->Summary : child->Description);
    for (Option* o : child->LocalOptions())
      if (o->Name != "help") out += tagged(optionTag(*o), optionBody(*o));
    commandSections(*child, out);
  }
}

// The first sentence of the root's description, as the page's one-line name.
std::string nameLine(const Command& root) {
  // Without ". " in the summary, find gives npos and substr keeps the whole string. "Check
  // playlists. Fast." is cut to "Check playlists" and ends as "check playlists"; an empty summary
  // stays empty.
  std::string s = root.Summary.substr(0, root.Summary.find(". "));
  while (!s.empty() && s.back() == '.') s.pop_back();
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // byte of UTF-8 text can be where char is signed.
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// Plain text for RoffText, where an empty line starts a new paragraph. Adjacent literals are
// joined with nothing between them, so a piece that ends inside a sentence must carry its own
// trailing space.
constexpr const char* kDescription =
    "chanvet gathers extended M3U playlists from local files (--file), from URLs (--url) and "
    "from a registry of named playlists kept in an INI file (--code), parses them into channels "
    "and groups, probes every channel's stream with a short ranged HTTP GET (thousands at a "
    "time), tags the channels by regular expression rules, and tells which channels still "
    "play: progress as log lines, and the whole result as one JSON document per pass.\n"
    "\n"
    "Files come first, then URLs, then registry codes, each in the order given. With none of "
    "them, or only files that cannot be used, the whole registry is checked (--random picks a "
    "few of its playlists), less the playlists the cache still holds when the cache is on.\n"
    "\n"
    "A channel is online when its stream answers the GET for its first 512 bytes with a status "
    "below 400, or with a higher status and a body that looks like a stream or a stream "
    "manifest. Anything else, a refused connection or a time-out included, is offline.\n"
    "\n"
    "--repeat runs several passes, 0 meaning without end, with --every seconds between them; "
    "results can be kept in Redis with an expiry (see ENVIRONMENT), so that a later run over "
    "the registry skips the playlists checked recently.";

// Written by hand, unlike the option lists, which come from the command tree: a change to the
// accepted option syntax has to be repeated here.
constexpr const char* kSyntax =
    "--name value, --name=value, -x value, -xvalue and -x=value all work. Boolean options take "
    "no value word but accept --json=false or -q=1 (values 1, t, T, TRUE, true, True, 0, f, F, "
    "FALSE, false, False); short booleans group (-jq); -- ends the options. Numbers may be "
    "written in decimal, 0x1f, 0o17, 017 or 0b101, with single underscores between digits "
    "(1_000). A list value (--file, --url, --code) is one CSV record: -f 'a.m3u,\"b,c.m3u\"' "
    "names a.m3u and b,c.m3u, and blanks around commas are kept. A list option may be "
    "repeated. Words that are not options are ignored: chanvet check tv.m3u does not check "
    "tv.m3u, chanvet check -f tv.m3u does.";

// The quoted log lines are copies, not shared with the code that prints them, so a change of
// wording there must be made here as well.
constexpr const char* kOutput =
    "Log lines go to standard output, each starting with the local date and time "
    "(YYYY/MM/DD HH:MM:SS). For each playlist a line \"Checked successfully! online=N "
    "onlinePercent=P% offline=N offlinePercent=P% elapsedTime=S\" counts its channels; each "
    "pass ends with \"Done! count=N online=N offline=N elapsedTime=S\", which counts the "
    "playlists that could and could not be read. With --verbose every channel gets a block "
    "of lines: ONLINE, OFFLINE or ERROR with its title, then its id, its tags and the status, "
    "content type or error.\n"
    "\n"
    "With --json each pass also prints its result as one line of JSON (an array of playlists, "
    "each with its channels); with --quiet that line is all standard output holds.\n"
    "\n"
    "With --parallel-playlists N the channels of up to N playlists of a pass (0: all) are "
    "probed at once, in one pool under the --parallel and --per-host caps, each with its own "
    "playlist's time limit (a probe run for each limit, sharing the slots); the lines, "
    "cache writes and result files still come in the order of one playlist after another, "
    "the lines of a playlist held until those before it are out. With claims a pass checks "
    "one playlist after another.\n"
    "\n"
    "While channels are probed and standard error is a terminal (without --quiet), a line "
    "there shows how many are done, how many are online, the probes per second and the time "
    "left (\"at most 7s left\" once every probe left is under way and its time limit bounds "
    "the rest, without --retries and --per-host), after \"playlist 2/14, \" in a pass of "
    "several playlists, rewriting itself and erased at the end. --progress forces it (a plain "
    "line every 5 seconds when standard error is no terminal); --progress=false turns it off.";

// Both strings are plain text; entries() escapes them when it builds the page, so roff sequences
// written here would be printed literally.
struct Entry {
  const char* term;
  const char* text;
};

// The terms start with a dot, which is why escapeLine's guard matters for them: "./.env" is
// written as "\&./.env" inside the bold tag.
constexpr Entry kFiles[] = {
    {"./playlists.ini",
     "The registry (--ini): one section per playlist, the section name being its code. Keys: "
     "name (display name), desc (description), src (origin; -f means that pls is a local "
     "file path, relative to the working directory), pls (the playlist's URL or path, "
     "required). Values that hold # or ; must be quoted with backticks."},
    {"./channels.json",
     "The tag rules (--tags): a JSON array of objects with tvg-id, tvg-name or title (an RE2 "
     "pattern matched against the lower-cased attribute or title; the first one given "
     "decides) and tags (the tags given on a match). Channels no rule tags get \"untagged\". "
     "A missing or malformed file gives one warning per pass."},
    {"./.env",
     "Optional KEY=value lines merged into the environment; variables already set in the "
     "environment win."},
};

// Printed in the order given here, without sorting. The defaults and ranges are prose, so they
// have to follow by hand any change to how the variables are read.
constexpr Entry kEnvironment[] = {
    {"CACHE_ENABLED", "Keep results in Redis (1, t, true, ... turn it on). Default false."},
    {"CACHE_HOST", "Redis host. Default localhost."},
    {"CACHE_PORT", "Redis port. Default 6379."},
    {"CACHE_USERNAME", "Redis user name (ACL)."},
    {"CACHE_PASSWORD", "Redis password; never logged."},
    {"CACHE_DB", "Redis database number. Default 0."},
    {"CACHE_TTL", "Seconds a cached result lives; 0 keeps it forever. Default 1800."},
    {"CACHE_CLAIMS",
     "Claim registry playlists in Redis before checking them, so that several workers share "
     "one registry (see the README). Default false."},
    {"CACHE_CLAIMS_DB",
     "Redis database of the claims, 0 to 2147483647; when unset, the one after CACHE_DB (0 "
     "after 15). Must differ from CACHE_DB. With claims on, another value gives a warning on "
     "standard error and the default."},
    {"CACHE_CLAIM_LEASE_MS",
     "Milliseconds a claim lives unless its worker renews it, 100 to 86400000. Default 60000. "
     "With claims on, another value gives a warning on standard error and the default."},
    {"HTTP_PROXY, HTTPS_PROXY, NO_PROXY",
     "Proxies for playlist downloads and probes; the lower-case forms work too."},
    {"SSL_CERT_FILE, SSL_CERT_DIR",
     "The trust store to use instead of the system's (also with --insecure, which accepts "
     "what fails it but marks it)."},
};

constexpr const char* kResultFiles =
    "With --output-dir DIR each pass writes these files into DIR, each one whole under a "
    "temporary name and then renamed into place. A file that cannot be written is reported on "
    "standard error and keeps its previous version; the run then ends with status 4. Before its "
    "first pass a run removes the files of these names that it will not write (changes.csv "
    "without --baseline) and the temporary files of these names that an ended run left "
    "(.results.csv.tmp-PID-N); no other file in DIR is touched.";

// A backslash in these texts is meant to be read as one: the literal "\\x07" holds \x07,
// escapeLine turns that into \ex07, and the reader sees \x07 again.
constexpr Entry kResultFileList[] = {
    {"online.m3u",
     "#EXTM3U with the header attributes of the first playlist read, then the lines of every "
     "online entry exactly as they stand in its playlist (the #EXTINF line through the URL "
     "line), in source order, and those of the entries --exclude left out of the probing; the "
     "lines it adds end as the playlist's lines do (CRLF or LF)."},
    {"failed.m3u",
     "The same for every other entry, each after a comment line such as \"# chanvet: offline "
     "timeout\"; an entry a stopped run did not check stays in online.m3u instead."},
    {"results.csv",
     "RFC 4180, UTF-8: one row per #EXTINF entry, with the columns playlist, line, title, "
     "group, url (passwords masked), verdict (online, offline, skipped, or not-checked after a "
     "stop), reason, status, "
     "content_type, ms and duplicate_of (the line of the earlier entry with the same URL); "
     "with --deep also kind, variants, resolution, bandwidth, codecs, frame_rate and "
     "mislabelled; with --insecure last facts (tls-insecure for an entry whose TLS certificate "
     "failed verification and was accepted)."},
    {"summary.md",
     "Markdown for a CI job summary: with --fail-under or --strict first each gate and its "
     "result; counts per playlist and in total, by reason, the online share of the probed "
     "channels (a repeated URL once, rounded to two decimals, never to 100.00% or 0.00% "
     "unless exact: the value --fail-under compares), the playlists not read (--file ones "
     "included), the offline entries and, with --baseline, the entries newly broken, "
     "recovered and new; with --deep the stream facts (entries by kind, DRM, mislabelled "
     "entries); with --insecure the entries whose certificate was not verified. Control "
     "characters and bidirectional overrides in its cells are shown escaped (\\x07, "
     "\\u202e)."},
    {"changes.csv",
     "With --baseline FILE (an earlier results.csv): the entries, matched by URL, that were "
     "online then and are not now (broken) or the other way round (recovered), and those "
     "whose URL it has no row of (new). Between a check with --deep and one without, what "
     "only the deep check failed is not compared (with a warning)."},
    {"run.json",
     "The manifest: version, commandLine (URL passwords masked), startedAt and endedAt (UTC, RFC "
     "3339), passes (one object each) and complete, which is false from the start of the run "
     "until the last pass's files are written, and stays false when any file could not be. "
     "SIGINT or SIGTERM stop a run with -o: the pass's files are written with what was "
     "checked (the rest not-checked, reason interrupted, kept in online.m3u), run.json says "
     "complete false, and the run ends by the signal."},
};

constexpr const char* kReasons =
    "Reasons: ok, http-status, geo-blocked (451, or a 403 with a geo sign in its headers or first "
    "body bytes), geo-blocked-marked (a failure of an entry marked [Geo-blocked] or with a circled "
    "G, U+24BC, in "
    "its title), timeout, refused, unreachable, dns, tls, too-many-redirects, "
    "reset, proxy-refused, proxy-auth, bad-answer, bad-url, unsupported-scheme, not-a-url, "
    "no-url, excluded, send-failed; with --deep also not-a-stream, no-data, playlist-unreachable, "
    "variant-unreachable, segment-unreachable, segment-not-media, empty-playlist, too-deep "
    "(offline) and drm (online, encrypted); interrupted (not-checked) after a stop, no-memory "
    "(not-checked) when memory ran out here for a deep check. Entries without an http URL "
    "line are skipped with unsupported-scheme (rtmp://, udp://, ...), not-a-url or no-url, "
    "and those whose URL matches an --exclude pattern with excluded (not probed, counted "
    "neither online nor offline); a repeated URL is probed once and every entry carrying it "
    "gets its verdict.";

// Reads the same table as ExitStatusHelp, with the full paragraph in place of the brief line, so a
// status added to kExitStatuses shows up in both. The .PP ends the last tagged paragraph; without
// it the sentence on precedence would be indented as part of the last status.
std::string exitStatuses() {
  std::string out;
  for (const auto& s : kExitStatuses) out += tagged(bold(std::to_string(s.Code)), s.Full);
  out += ".PP\n" + RoffText(kExitPrecedence);
  return out;
}

// The terms are whole shell commands. Escaping their hyphens as \- keeps them plain hyphens, so
// that a command copied from the page can be pasted and run.
constexpr Entry kExamples[] = {
    {"chanvet check -f tv.m3u -t channels.json", "Check one file and tag its channels."},
    {"chanvet check -f tv.m3u -jq | jq '.[0].onlineCount'",
     "Count the online channels of a file from the JSON report."},
    {"chanvet check -i /etc/chanvet/playlists.ini -c news,sport -v",
     "Check two playlists of a registry, one block of lines per channel."},
    {"CACHE_ENABLED=1 chanvet check -r 5 --repeat 0 --every 600",
     "Check five random registry playlists every ten minutes without end, keeping results in "
     "Redis."},
    {"source <(chanvet completion bash)", "Completion in the current bash session."},
};

// Covers the half-open range from begin to end; an empty range gives an empty string. bold()
// escapes its term, so the plain branch has to call escapeLine itself.
std::string entries(const Entry* begin, const Entry* end, bool boldTerms) {
  std::string out;
  for (const Entry* e = begin; e != end; ++e)
    out += tagged(boldTerms ? bold(e->term) : escapeLine(e->term), e->text);
  return out;
}

// Deduces the length from the array, so a row added to a table is printed without a count to
// update.
template <std::size_t N>
std::string entries(const Entry (&list)[N], bool boldTerms = true) {
  return entries(list, list + N, boldTerms);
}

}  // namespace

// Goes through the text line by line, with `literal` telling whether a no-fill block is open.
// Lines led by a tab go into such a block, indented by 4; an empty line becomes .PP; other lines
// are filled into paragraphs. "a\n\tb\n" gives the lines a, .RS 4, .nf, b, .fi, .RE.
std::string RoffText(std::string_view text) {
  std::string out;
  bool literal = false;
  std::size_t pos = 0;
  // The <= allows one more round at pos == size, where the break below catches the empty rest
  // after a final line break. An empty text also stops there and returns an empty string. Without
  // a final break, pos ends at size + 1 and the loop is over.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (pos > text.size() && line.empty()) break;  // the text's final line break

    // An empty line counts as not tabbed, so it closes an open block before its .PP is written,
    // and tabbed lines after it open a new one.
    bool tabbed = !line.empty() && line[0] == '\t';
    if (tabbed && !literal) {
      out += ".RS 4\n.nf\n";
      literal = true;
    } else if (!tabbed && literal) {
      out += ".fi\n.RE\n";
      literal = false;
    }
    if (line.empty()) {
      out += ".PP\n";
      continue;
    }
    // The tab is removed before escaping, so that escapeLine sees the first visible character and
    // can guard a dot or an apostrophe there.
    out += escapeLine(tabbed ? line.substr(1) : line) + "\n";
  }
  // A text that ends on a tabbed line, as lint's description does, leaves the block open;
  // unclosed, the rest of the page would be set indented and unfilled.
  if (literal) out += ".fi\n.RE\n";
  // no paragraph break at the end
  while (out.size() >= 4 && out.compare(out.size() - 4, 4, ".PP\n") == 0)
    out.resize(out.size() - 4);
  return out;
}

// The order of the appends is the order of the page. Each section heading starts a line of its
// own, so whatever is appended before one must end with a line break.
std::string ManPage(Command& root, const ManPageInfo& info) {
  std::string out;
  out += ".\\\" The chanvet(1) manual page, generated from the program's command tree.\n";
  // Date and Version go in as they are, between the quotes that delimit the arguments of .TH, so
  // neither may contain a double quote.
  out += ".TH CHANVET 1 \"" + info.Date + "\" \"chanvet " + info.Version + "\" \"User Commands\"\n";
  // left-aligned, no hyphenation: option names and paths stay whole
  out += ".ad l\n.nh\n";

  // The form "name \- description" on a single line is what whatis and apropos index, so it is
  // built directly and has no font changes.
  out += ".SH NAME\n" + escapeLine(root.Name) + " \\- " + escapeLine(nameLine(root)) + "\n";

  out += ".SH SYNOPSIS\n";
  synopsis(root, out);

  out += ".SH DESCRIPTION\n" + RoffText(root.Description.empty() ? root.Summary : root.Description);
  // RoffText strips paragraph breaks from the end of its result, so the break between two
  // converted texts has to be written by the caller.
  out += ".PP\n" + RoffText(kDescription);

  out += ".SH COMMANDS\n";
  commandSections(root, out);

  out += ".SH OPTIONS\n";
  out += RoffText("These options are accepted by every command.");
  for (Option* o : root.LocalOptions()) out += tagged(optionTag(*o), optionBody(*o));
  out += ".SS \"Option syntax\"\n" + RoffText(kSyntax);

  out += ".SH OUTPUT\n" + RoffText(kOutput);
  out += ".SS \"Result files\"\n" + RoffText(kResultFiles) + entries(kResultFileList);
  // Besides separating the text, .PP resets the indent left by the last entry of the result file
  // list.
  out += ".PP\n" + RoffText(kReasons);
  out += ".SH FILES\n" + entries(kFiles);
  out += ".SH ENVIRONMENT\n" + entries(kEnvironment);
  out += ".SH EXIT STATUS\n" + exitStatuses();
  out += ".SH EXAMPLES\n" + entries(kExamples);
  out += ".SH SEE ALSO\n";
  out += RoffText(
      "share/doc/chanvet/examples/ under the installation prefix "
      "(/usr/share/doc/chanvet/examples/ from the Debian package): a registry, tag "
      "rules, a systemd service and timer, a crontab line and a logrotate rule.");
  // Built without RoffText, which would escape the backslashes of the font changes and print them
  // as text.
  out += ".PP\n" + bold("jq") + "(1), " + bold("systemd.timer") + "(5), " + bold("crontab") +
         "(5), " + bold("logrotate") + "(8), " + bold("redis-server") + "(1)\n";
  return out;
}

}  // namespace chanvet::cmd
