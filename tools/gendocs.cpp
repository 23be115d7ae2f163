// Writes the files an installation of chanvet carries beside the program,
// from the program's own command tree:
//
//   chanvet-gendocs man --version VERSION --date YYYY-MM-DD --output FILE
//       the chanvet(1) manual page
//   chanvet-gendocs completion SHELL --output FILE
//       the completion script of SHELL (bash, zsh, fish, powershell), the one
//       "chanvet completion SHELL" prints
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "cmd/completion.hpp"
#include "cmd/root.hpp"
#include "cmd/manpage.hpp"

namespace {

int usage(const char* prog) {
  std::fprintf(stderr,
               "usage: %s man --version VERSION --date YYYY-MM-DD --output FILE\n"
               "       %s completion SHELL --output FILE\n",
               prog, prog);
  return 2;
}

bool writeFile(const char* path, const std::string& text) {
  FILE* out = std::fopen(path, "w");
  if (!out) {
    std::fprintf(stderr, "chanvet-gendocs: %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) std::fprintf(stderr, "chanvet-gendocs: %s: cannot write the file\n", path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage(argv[0]);
  std::string mode = argv[1];
  std::string shell;
  int i = 2;
  if (mode == "completion") {
    if (argc < 3) return usage(argv[0]);
    shell = argv[2];
    i = 3;
  } else if (mode != "man") {
    return usage(argv[0]);
  }

  chanvet::cmd::ManPageInfo info;
  const char* output = nullptr;
  for (; i < argc; ++i) {
    bool hasValue = i + 1 < argc;
    if (hasValue && std::strcmp(argv[i], "--version") == 0)
      info.Version = argv[++i];
    else if (hasValue && std::strcmp(argv[i], "--date") == 0)
      info.Date = argv[++i];
    else if (hasValue && std::strcmp(argv[i], "--output") == 0)
      output = argv[++i];
    else
      return usage(argv[0]);
  }
  if (!output) return usage(argv[0]);

  std::string text;
  if (mode == "man") {
    if (info.Version.empty() || info.Date.empty()) return usage(argv[0]);
    chanvet::app::Arguments args;
    auto root = chanvet::cmd::NewRootCommand(
        args, [](chanvet::cmd::Command&, const std::vector<std::string>&) { return 0; });
    text = chanvet::cmd::ManPage(*root, info);
  } else {
    text = chanvet::cmd::CompletionScript(shell, /*descriptions=*/true);
    if (text.empty()) {
      std::fprintf(stderr, "chanvet-gendocs: no completion script for \"%s\"\n", shell.c_str());
      return 2;
    }
  }
  return writeFile(output, text) ? 0 : 1;
}
