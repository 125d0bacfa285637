// The recipes of the README's "CI and hooks" section, each done as the
// README says, with the real git, pre-commit and vim, in scratch
// repositories: the filter as a git clean filter, the check of staged
// content, the filter from an editor, and the pre-commit hooks of
// .pre-commit-hooks.yaml.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

// The directory of the zivra program built with the tests: put first on
// PATH, as an installed zivra would be.
std::string program_dir() {
  const std::string binary = ZIVRA_BINARY;
  return binary.substr(0, binary.rfind('/'));
}

// True when command is found on PATH.
bool have(const std::string& command) {
  ScratchDir dir;
  return run_command(dir.path, {"sh", "-c", "command -v " + command}).exit_code == 0;
}

// A scratch home with git's identity and nothing of the user's own
// configuration, zivra on PATH, pre-commit's cache inside it (no network).
struct GitHome {
  ScratchDir dir;
  std::string repo;
  std::vector<std::string> env;
  GitHome() : repo(dir.file("repo")) {
    const char* path = std::getenv("PATH");
    env = {"PATH=" + program_dir() + ":" + (path ? path : "/usr/bin:/bin"),
           "HOME=" + dir.path,
           "XDG_CONFIG_HOME=" + dir.file("config"),
           "GIT_CONFIG_NOSYSTEM=1",
           "GIT_AUTHOR_NAME=t",
           "GIT_AUTHOR_EMAIL=t@example.org",
           "GIT_COMMITTER_NAME=t",
           "GIT_COMMITTER_EMAIL=t@example.org",
           "PRE_COMMIT_HOME=" + dir.file("cache"),
           "ZIVRA",
           "TMP",
           "TEMP"};
    sh(dir.path, "git init -q repo");
  }
  // Runs script with sh -c in directory at (default: the repository).
  RunResult sh(const std::string& at, const std::string& script) const {
    return run_command(at, {"sh", "-c", script}, env);
  }
  RunResult sh(const std::string& script) const { return sh(repo, script); }
  std::string staged(const std::string& name) const { return sh("git show :" + name).stdout_bytes; }
};

// Skips the test when tool is missing for a normal user; as root (CI, which
// installs it) it fails instead.
#define REQUIRE_TOOL(tool)                                                \
  if (!have(tool)) {                                                      \
    if (geteuid() == 0) FAIL() << tool << " is missing";                  \
    GTEST_SKIP() << tool << " is not installed; the recipe test skipped"; \
  }

// A dirty Shift-JIS text and what zivra makes of it.
const std::string kDirty = "\x83\x81\x83\x82  \n\x81\x40\x93\xfa\x96\x7b\x81\x40\n\n\n";
const std::string kCleaned = "\x83\x81\x83\x82\n  \x93\xfa\x96\x7b\n\n";

}  // namespace

// .gitattributes plus filter.zivra.clean 'zivra -m1 -': git stores the
// cleaned text and leaves the working copy as it is; a text the filter
// refuses is stored as it came.
TEST(GitRecipes, CleanFilterStoresTheCleanedText) {
  GitHome home;
  write_file(home.repo + "/.gitattributes", "*.txt filter=zivra\n");
  ASSERT_EQ(home.sh("git config filter.zivra.clean 'zivra -m1 -'").exit_code, 0);
  write_file(home.repo + "/memo.txt", kDirty);
  write_file(home.repo + "/odd.txt", "bin\x01 \n");
  RunResult add = home.sh("git add . && git commit -q -m one");
  ASSERT_EQ(add.exit_code, 0) << add.stderr_bytes;
  EXPECT_EQ(home.staged("memo.txt"), kCleaned);
  EXPECT_EQ(home.staged("odd.txt"), "bin\x01 \n");
  EXPECT_EQ(read_file(home.repo + "/memo.txt"), kDirty);
  // The working copy cleans to what is stored: git sees nothing to commit.
  EXPECT_EQ(home.sh("git status --porcelain").stdout_bytes, "");
}

// git show :path | zivra -k1 - checks what is staged, not the working copy.
TEST(GitRecipes, StagedContentIsChecked) {
  GitHome home;
  write_file(home.repo + "/memo.txt", kDirty);
  ASSERT_EQ(home.sh("git add memo.txt").exit_code, 0);
  write_file(home.repo + "/memo.txt", kCleaned);  // cleaned, but not staged
  RunResult dirty = home.sh("git show :memo.txt | zivra -k1 -");
  EXPECT_EQ(dirty.exit_code, 3) << dirty.stderr_bytes;
  EXPECT_EQ(dirty.stdout_bytes, "");
  ASSERT_EQ(home.sh("git add memo.txt").exit_code, 0);
  EXPECT_EQ(home.sh("git show :memo.txt | zivra -k1 -").exit_code, 0);
}

// :%!zivra -m1 - in vim cleans the buffer.
TEST(GitRecipes, EditorFiltersTheBuffer) {
  REQUIRE_TOOL("vim");
  GitHome home;
  write_file(home.repo + "/memo.txt", kDirty);
  RunResult vim =
      home.sh("vim -u NONE -i NONE -N -n -es -c '%!zivra -m1 -' -c 'wq' memo.txt </dev/null");
  EXPECT_EQ(vim.exit_code, 0) << vim.stdout_bytes << vim.stderr_bytes;
  EXPECT_EQ(read_file(home.repo + "/memo.txt"), kCleaned);
}

namespace {

// A hook repository made from this tree's .pre-commit-hooks.yaml and hook
// script, and a configuration of repo that uses the hook id from it
// (args: extra lines of the hook's entry in the configuration), installed
// as the repository's pre-commit hook.
void install_hook(const GitHome& home, const std::string& id) {
  const std::string hooks = home.dir.file("hooks");
  const std::string source = ZIVRA_SOURCE_DIR;
  RunResult made = home.sh(home.dir.path, "mkdir -p hooks/scripts && cp '" + source +
                                              "/.pre-commit-hooks.yaml' hooks/ && cp '" + source +
                                              "/scripts/pre-commit-hook.sh' hooks/scripts/ && cd "
                                              "hooks && git init -q && git add -A && git commit "
                                              "-q -m hooks && git rev-parse HEAD");
  ASSERT_EQ(made.exit_code, 0) << made.stderr_bytes;
  const std::string rev = made.stdout_bytes.substr(0, 40);
  write_file(home.repo + "/.pre-commit-config.yaml",
             "repos:\n- repo: " + hooks + "\n  rev: " + rev + "\n  hooks:\n  - id: " + id +
                 "\n    files: '\\.txt$'\n");
  RunResult installed = home.sh("git add .pre-commit-config.yaml && pre-commit install");
  ASSERT_EQ(installed.exit_code, 0) << installed.stdout_bytes << installed.stderr_bytes;
}

// Commits through the installed hook: the result, with what the hook said.
RunResult commit(const GitHome& home) {
  return home.sh("git commit -q -m change 2>&1");
}

int commits(const GitHome& home) {
  return std::atoi(home.sh("git rev-list --count HEAD 2>/dev/null || echo 0").stdout_bytes.c_str());
}

}  // namespace

// zivra-check fails a commit whose staged file is dirty although the working
// copy was cleaned (pre-commit sets unstaged changes aside), and passes a
// clean one.
TEST(PreCommitHooks, CheckSeesTheStagedText) {
  REQUIRE_TOOL("pre-commit");
  GitHome home;
  install_hook(home, "zivra-check");
  write_file(home.repo + "/memo.txt", kDirty);
  ASSERT_EQ(home.sh("git add memo.txt").exit_code, 0);
  write_file(home.repo + "/memo.txt", kCleaned);
  RunResult refused = commit(home);
  EXPECT_NE(refused.exit_code, 0) << refused.stdout_bytes;
  EXPECT_TRUE(contains(refused.stdout_bytes, "would change")) << refused.stdout_bytes;
  EXPECT_EQ(commits(home), 0);
  EXPECT_EQ(home.staged("memo.txt"), kDirty);
  EXPECT_EQ(read_file(home.repo + "/memo.txt"), kCleaned);  // set back after the hook

  ASSERT_EQ(home.sh("git add memo.txt").exit_code, 0);
  RunResult passed = commit(home);
  EXPECT_EQ(passed.exit_code, 0) << passed.stdout_bytes;
  EXPECT_EQ(commits(home), 1);
}

// The zivra hook cleans the staged file: the commit stops with the file
// rewritten, and goes through once the cleaned file is staged.
TEST(PreCommitHooks, CleanHookRewritesTheFile) {
  REQUIRE_TOOL("pre-commit");
  GitHome home;
  install_hook(home, "zivra");
  write_file(home.repo + "/memo.txt", kDirty);
  ASSERT_EQ(home.sh("git add memo.txt").exit_code, 0);
  RunResult stopped = commit(home);
  EXPECT_NE(stopped.exit_code, 0) << stopped.stdout_bytes;
  EXPECT_EQ(read_file(home.repo + "/memo.txt"), kCleaned);
  EXPECT_EQ(commits(home), 0);
  RunResult passed = home.sh("git add memo.txt && git commit -q -m clean 2>&1");
  EXPECT_EQ(passed.exit_code, 0) << passed.stdout_bytes;
  EXPECT_EQ(home.staged("memo.txt"), kCleaned);
}

// 3,000 files with long names, far more than one command line of zivra
// holds, are checked whole in batches: the dirty last one is caught, and
// once it is clean the commit passes.
TEST(PreCommitHooks, ThousandsOfFilesAreCheckedInBatches) {
  REQUIRE_TOOL("pre-commit");
  GitHome home;
  install_hook(home, "zivra-check");
  RunResult made = home.sh(
      "mkdir -p deep/directory/of/notes && i=0; while [ $i -lt 3000 ]; do printf 'ok\\n' > "
      "deep/directory/of/notes/a-rather-long-file-name-for-a-note-of-the-team-$i.txt; "
      "i=$((i+1)); done");
  ASSERT_EQ(made.exit_code, 0);
  const std::string last = home.repo + "/deep/directory/of/notes/zz-last.txt";
  write_file(last, kDirty);
  ASSERT_EQ(home.sh("git add .").exit_code, 0);
  RunResult caught = commit(home);
  EXPECT_NE(caught.exit_code, 0);
  EXPECT_TRUE(contains(caught.stdout_bytes, "would change")) << caught.stdout_bytes;
  EXPECT_FALSE(contains(caught.stdout_bytes, "ERROR")) << caught.stdout_bytes;
  write_file(last, kCleaned);
  RunResult passed = home.sh("git add . && git commit -q -m notes 2>&1");
  EXPECT_EQ(passed.exit_code, 0) << passed.stdout_bytes;
  EXPECT_EQ(commits(home), 1);
}

// A staged name with a blank cannot reach zivra whole: it is reported as not
// checked and fails the hook, and the other files are still checked.
TEST(PreCommitHooks, NameWithABlankIsReportedAndTheRestChecked) {
  REQUIRE_TOOL("pre-commit");
  GitHome home;
  install_hook(home, "zivra-check");
  write_file(home.repo + "/with blank.txt", "clean\n");
  write_file(home.repo + "/other.txt", kDirty);
  ASSERT_EQ(home.sh("git add .").exit_code, 0);
  RunResult r = commit(home);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_TRUE(contains(r.stdout_bytes, "\"with blank.txt\" was not checked")) << r.stdout_bytes;
  EXPECT_TRUE(contains(r.stdout_bytes, "would change")) << r.stdout_bytes;

  // With the other file clean, the name with the blank alone fails the hook.
  write_file(home.repo + "/other.txt", kCleaned);
  RunResult alone = home.sh("git add . && git commit -q -m two 2>&1");
  EXPECT_NE(alone.exit_code, 0) << alone.stdout_bytes;
  EXPECT_TRUE(contains(alone.stdout_bytes, "exit code: 4")) << alone.stdout_bytes;
  EXPECT_EQ(commits(home), 0);
}
