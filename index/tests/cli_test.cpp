/*
 * Runs the command-line program as a child process on scratch repositories and compares its exit
 * code and output streams, so anything one run reuses from another must have outlived the first
 * process.
 */
#include <gtest/gtest.h>

#include "support.h"

namespace calvorine_index {
namespace {

using testing::ScratchRepo;

calvorine_core::process::Output cli(std::vector<std::string> args) {
  calvorine_core::process::Command c;
  c.argv = {CALVORINE_INDEX_CLI};
  c.argv.insert(c.argv.end(), args.begin(), args.end());
  auto out = calvorine_core::process::run(c);
  EXPECT_TRUE(out);
  return *out;
}

TEST(IndexCommandLine, IndexesARevisionAndReportsProgressThenCounts) {
  ScratchRepo repo;
  repo.write("src/lib.rs", "pub fn one() {}\n");
  repo.write("web/a.ts", "export const a = 1;\n");
  repo.write("doc.md", "x\n");
  repo.commit();
  auto first = cli({repo.path()});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  // The Markdown file is counted and skipped, so the progress total is 2 while files is 3.
  EXPECT_EQ(first.out,
            "{\"phase\":\"parsing\",\"done\":0,\"total\":2}\n"
            "{\"phase\":\"parsing\",\"done\":2,\"total\":2}\n"
            "{\"revision\":\"HEAD\",\"files\":3,\"parsed\":2,\"cached\":0,\"skipped\":1,\"tooLarge\":0}\n");
  // "main" names the commit already indexed as HEAD, so both sources come from the cache and
  // nothing is left to parse.
  auto second = cli({repo.path(), "main"});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out,
            "{\"phase\":\"parsing\",\"done\":0,\"total\":0}\n"
            "{\"revision\":\"main\",\"files\":3,\"parsed\":0,\"cached\":2,\"skipped\":1,\"tooLarge\":0}\n");
}

TEST(IndexCommandLine, FailuresAreOneLineAndANonZeroExit) {
  ScratchRepo repo;
  repo.write("a.rs", "fn a() {}\n");
  repo.commit();
  auto bad_rev = cli({repo.path(), "no-such-branch"});
  EXPECT_EQ(bad_rev.exit_code, 1);
  EXPECT_TRUE(bad_rev.err.starts_with("git ls-tree -r -z --long --full-tree --end-of-options no-such-branch: ")) << bad_rev.err;
  // Missing arguments exit with 2, apart from the 1 of a failed run.
  EXPECT_EQ(cli({}).exit_code, 2);
}

}  // namespace
}  // namespace calvorine_index
