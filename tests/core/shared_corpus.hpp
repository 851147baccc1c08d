// Where the shared corpus of real files is, found as the Python tests find it
// (tests/python/_paths.py): $QUARNEL_CORPUS_DIR when set, else ../shared/corpus beside the source
// tree, else beside the main checkout when the source tree is a linked git worktree (whose .git
// is a file "gitdir: <main>/.git/worktrees/<name>").
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace quarnel::testing_support {

inline std::filesystem::path shared_corpus_dir() {
  namespace fs = std::filesystem;
  if (const char* env = std::getenv("QUARNEL_CORPUS_DIR"); env && *env) return env;
  const fs::path beside(QUARNEL_CORPUS_DIR);
  std::error_code ec;
  if (fs::is_directory(beside, ec)) return beside;
  const fs::path source(QUARNEL_SOURCE_DIR);
  std::ifstream git(source / ".git");
  std::string line;
  if (git && std::getline(git, line) && line.rfind("gitdir:", 0) == 0) {
    std::string dir = line.substr(7);
    const auto first = dir.find_first_not_of(" \t");
    const auto last = dir.find_last_not_of(" \t\r");
    if (first != std::string::npos) dir = dir.substr(first, last - first + 1);
    fs::path gitdir(dir);
    if (gitdir.is_relative()) gitdir = source / gitdir;
    gitdir = gitdir.lexically_normal();
    if (gitdir.filename().empty()) gitdir = gitdir.parent_path();
    if (gitdir.parent_path().filename() == "worktrees")
      return gitdir.parent_path().parent_path().parent_path().parent_path() / "shared" / "corpus";
  }
  return beside;
}

}  // namespace quarnel::testing_support
