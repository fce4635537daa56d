/*
 * Checks two parts of app/commands.h. ProgramName must reduce argv[0] to its last path element.
 * BuildApplication must give each of its commands an action and the same config option as the last
 * one.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/commands.h"

namespace qm::app {
namespace {

// Trailing slashes are dropped before the last element is taken. An empty argv[0] yields "." and
// one made only of slashes yields "/".
TEST(ProgramName, LastPathElementAsInvoked) {
  const std::pair<std::string, std::string> cases[] = {
      {"quillmark", "quillmark"}, {"./build/quillmark", "quillmark"}, {"/opt/qm/bin/quillmark", "quillmark"},
      {"dir/qm//", "qm"},         {"", "."},                           {"///", "/"},
  };
  for (const auto& [argv0, name] : cases) EXPECT_EQ(ProgramName(argv0), name) << argv0;
}

// The options are read from the back, so the config option must stay last in every command's list.
TEST(BuildApplication, EveryCommandLoadsItsConfigurationFromTheSameOption) {
  const cli::Application app = BuildApplication("quillmark");
  ASSERT_EQ(app.commands.size(), 8u);
  for (const cli::Command& c : app.commands) {
    ASSERT_FALSE(c.options.empty()) << c.name;
    const cli::Option& config = c.options.back();
    EXPECT_EQ(config.name, "config") << c.name;
    EXPECT_EQ(config.alias, "c") << c.name;
    EXPECT_EQ(config.default_value, "configs/config.yaml") << c.name;
    EXPECT_TRUE(c.action) << c.name;
  }
}

}  // namespace
}  // namespace qm::app
