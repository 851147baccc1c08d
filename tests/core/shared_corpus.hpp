// Where the shared corpus of real files is: $QUARNEL_CORPUS_DIR when set (a clone or worktree
// that does not sit beside the shared folder), else ../shared/corpus beside the source tree.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace quarnel::testing_support {

inline std::filesystem::path shared_corpus_dir() {
  if (const char* env = std::getenv("QUARNEL_CORPUS_DIR"); env && *env) return env;
  return QUARNEL_CORPUS_DIR;
}

}  // namespace quarnel::testing_support
