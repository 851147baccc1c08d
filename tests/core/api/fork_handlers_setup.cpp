// The fork handlers of the library, installed before any test starts a thread, as the Python
// module installs them when it is imported.
#include <gtest/gtest.h>

#include "api/fork_handlers.hpp"

namespace {

class ForkHandlers : public testing::Environment {
 public:
  void SetUp() override { quarnel::install_fork_handlers(); }
};

const testing::Environment* const kForkHandlers =
    testing::AddGlobalTestEnvironment(new ForkHandlers());

}  // namespace
