#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace {

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// An update renames a new file over the program while it runs; the restart
// must start that file, without the first start's arguments, with what the
// program took out of its environment at start.
TEST(Restart, RunsTheReplacedProgramWithoutTheFirstArguments) {
  folivox::testing::TempDir dir;
  std::filesystem::path program = dir.path() / "folivox";
  std::filesystem::copy_file(FOLIVOX_RESTART_PROBE, program);
  ::chmod(program.c_str(), 0755);

  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::setenv("FOLIVOX_PROBE_SECRET", "stale", 1);
    ::execl(program.c_str(), program.c_str(), "/books/first.epub", "folivox://auth/callback?code=x", nullptr);
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  EXPECT_EQ(read_line(from_child[0]), "ready 3");

  std::filesystem::path update = dir.path() / "folivox.new";
  std::ofstream(update) << "#!/bin/sh\necho \"replaced $# $FOLIVOX_PROBE_SECRET\"\n";
  ::chmod(update.c_str(), 0755);
  std::filesystem::rename(update, program);

  ASSERT_EQ(::write(to_child[1], "go\n", 3), 3);
  ::close(to_child[1]);  // an old image started again would read the end and quit
  EXPECT_EQ(read_line(from_child[0]), "replaced 0 kept");
  ::close(from_child[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
