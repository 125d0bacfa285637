// Tests of symbolic links through the zivra program: a link to a regular
// file is cleaned as the file it names, named or found by a wild card, in a
// check run and a real run alike; a link to a directory or to nothing is no
// file; option e names its output after the link. In a sticky directory
// that everyone may write, another user's link is never followed, for a
// target or an output (these need root, to give a link to a second user).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/test_support.h"

namespace {

const std::string kDirty = "text  \r\n";
const std::string kClean = "text\r\n";
const std::string kDecoy = "decoy  \r\n";
const std::string kVictim = "root's own\r\nsecret  \r\n";
const std::string kSharedLink = "link in a shared directory.";

RunResult zivra(const std::string& dir, const std::vector<std::string>& args,
                const std::string& keys = "") {
  return run_zivra_program(dir, args, kCleanEnvironment, keys);
}

// The canonical DOS name of an existing host path: C: and the real path in
// capitals with backslashes.
std::string dos_name_of(const std::string& host) {
  std::string name = "C:" + std::filesystem::canonical(host).string();
  std::replace(name.begin(), name.end(), '/', '\\');
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// a/MEMO.TXT is a link to b/REAL.TXT; b/MEMO.TXT, a file of the link's name
// in the directory the link leads to, is a decoy that nothing may read or
// write; a/SAME.TXT is a link beside its file a/OWN.TXT; a/CHAIN.TXT a link
// to the link a/MEMO.TXT.
void make_link_fixture(const ScratchDir& dir) {
  std::filesystem::create_directory(dir.file("a"));
  std::filesystem::create_directory(dir.file("b"));
  write_file(dir.file("b/REAL.TXT"), kDirty);
  write_file(dir.file("b/MEMO.TXT"), kDecoy);
  write_file(dir.file("a/OWN.TXT"), kDirty);
  ASSERT_EQ(symlink("../b/REAL.TXT", dir.file("a/MEMO.TXT").c_str()), 0);
  ASSERT_EQ(symlink("OWN.TXT", dir.file("a/SAME.TXT").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("a/MEMO.TXT").c_str(), dir.file("a/CHAIN.TXT").c_str()), 0);
}

}  // namespace

// A link to a regular file is the file it names: a check run says it would
// change (exit 3) and a real run cleans that file (exit 0), whether the link
// is named or found by a wild card, beside its file or in another directory;
// the link stays a link, and the file of the link's name where it leads is
// never read or written.
TEST(Links, LinkToAFileIsCleanedAsTheFileItNames) {
  struct Case {
    const char* what;
    std::vector<std::string> targets;
    const char* real;  // the file that the link names
  } cases[] = {
      {"named, into another directory", {"a/memo.txt"}, "b/REAL.TXT"},
      {"named, beside its file", {"a/SAME.TXT"}, "a/OWN.TXT"},
      {"by a wild card, into another directory", {"a/M*.*"}, "b/REAL.TXT"},
      {"by a wild card, beside its file", {"a/S*.TXT"}, "a/OWN.TXT"},
      {"a link to a link", {"a/CHAIN.TXT"}, "b/REAL.TXT"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    make_link_fixture(dir);
    std::vector<std::string> check = {"-n0", "-k1"};
    check.insert(check.end(), c.targets.begin(), c.targets.end());
    RunResult run = zivra(dir.path, check);
    EXPECT_EQ(run.exit_code, 3) << c.what << run.stderr_bytes;
    EXPECT_TRUE(contains(run.stderr_bytes, "would change.")) << c.what << run.stderr_bytes;
    EXPECT_EQ(read_file(dir.file(c.real)), kDirty) << c.what;

    std::vector<std::string> real = {"-n0"};
    real.insert(real.end(), c.targets.begin(), c.targets.end());
    run = zivra(dir.path, real);
    EXPECT_EQ(run.exit_code, 0) << c.what << run.stderr_bytes;
    EXPECT_FALSE(contains(run.stderr_bytes, "file changed.")) << c.what << run.stderr_bytes;
    EXPECT_EQ(read_file(dir.file(c.real)), kClean) << c.what;
    EXPECT_EQ(read_file(dir.file("b/MEMO.TXT")), kDecoy) << c.what;
    for (const char* link : {"a/MEMO.TXT", "a/SAME.TXT", "a/CHAIN.TXT"}) {
      EXPECT_TRUE(is_link(dir.file(link))) << c.what << link;
    }

    // Cleaned once, the check run agrees that nothing would change.
    run = zivra(dir.path, check);
    EXPECT_EQ(run.exit_code, 0) << c.what << run.stderr_bytes;
  }
}

// A link to a directory, a dangling link or a loop of links is no file:
// named, it is reported as matching nothing; a wild card passes over it.
// Check run and real run agree, and the files beside are cleaned.
TEST(Links, LinksToADirectoryOrToNothingAreNoFiles) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("d"));
  write_file(dir.file("d/IN.TXT"), kDirty);
  write_file(dir.file("PLAIN.TXT"), kDirty);
  ASSERT_EQ(symlink("d", dir.file("DIR.TXT").c_str()), 0);
  ASSERT_EQ(symlink("NOWHERE.TXT", dir.file("DANGLING.TXT").c_str()), 0);
  ASSERT_EQ(symlink("LOOP.TXT", dir.file("LOOP.TXT").c_str()), 0);
  for (const char* check : {"-k1", "-k0"}) {
    RunResult run = zivra(dir.path, {"-n0", check, "DIR.TXT", "DANGLING.TXT", "LOOP.TXT"});
    // Targets that name no file: a check run says it could not check them.
    EXPECT_EQ(run.exit_code, std::string(check) == "-k1" ? 4 : 0) << check << run.stderr_bytes;
    for (const char* name : {"DIR.TXT", "DANGLING.TXT", "LOOP.TXT"}) {
      EXPECT_TRUE(contains(run.stderr_bytes, std::string("\x1b[31m==>\x1b[m ") + name + "\x1b[K"))
          << check << name << run.stderr_bytes;
    }
    run = zivra(dir.path, {"-n0", check, "*.TXT"});
    EXPECT_EQ(run.exit_code, std::string(check) == "-k1" ? 3 : 0) << check << run.stderr_bytes;
    EXPECT_FALSE(contains(run.stderr_bytes, "DIR     .TXT")) << check << run.stderr_bytes;
    EXPECT_FALSE(contains(run.stderr_bytes, "DANGLING.TXT")) << check << run.stderr_bytes;
    EXPECT_FALSE(contains(run.stderr_bytes, "LOOP    .TXT")) << check << run.stderr_bytes;
  }
  EXPECT_EQ(read_file(dir.file("PLAIN.TXT")), kClean);
  EXPECT_EQ(read_file(dir.file("d/IN.TXT")), kDirty);
  EXPECT_FALSE(file_exists(dir.file("NOWHERE.TXT")));
  EXPECT_TRUE(is_link(dir.file("DANGLING.TXT")));
}

// Option e names the output after the link, beside it: the file the link
// names is read and left as it is, and nothing is made where it lies.
TEST(Links, OptionEMakesTheOutputBesideTheLink) {
  ScratchDir dir;
  make_link_fixture(dir);
  RunResult run = zivra(dir.path, {"-n0", "-eBAK", "a/MEMO.TXT"});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
  EXPECT_EQ(read_file(dir.file("a/MEMO.BAK")), kClean);
  EXPECT_EQ(read_file(dir.file("b/REAL.TXT")), kDirty);
  EXPECT_EQ(names_in(dir.file("b")), (std::vector<std::string>{"MEMO.TXT", "REAL.TXT"}));
}

// The question about an existing output that is a link names the file it
// will write: after the question's text where the line has room (message
// level 3, no head line, a short name), else on a line of its own before
// the question, after which the head line is shown again.
TEST(Links, QuestionNamesTheFileAnOutputLinkLeadsTo) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("mine"));
  write_file(dir.file("MEMO.TXT"), kDirty);
  write_file(dir.file("mine/REAL.TXT"), "old\r\n");
  ASSERT_EQ(symlink("mine/REAL.TXT", dir.file("OUT.TXT").c_str()), 0);
  const std::string real = dos_name_of(dir.file("mine/REAL.TXT"));

  RunResult run = zivra(dir.path, {"-n0", "-oOUT.TXT", "MEMO.TXT"}, "n");
  EXPECT_TRUE(contains(run.stderr_bytes,
                       "\x1b[80D  The output file is a link to " + real + "\x1b[K\r\n" +
                           "==> MEMO    .TXT \x1b[s  \x1b[33mThe output file has already existed."))
      << run.stderr_bytes;
  EXPECT_EQ(read_file(dir.file("mine/REAL.TXT")), "old\r\n");

  // A short name fits the question's line (message level 3: no head line).
  const std::string short_real = "/tmp/zl" + std::to_string(getpid());
  write_file(short_real, "old\r\n");
  ASSERT_EQ(symlink(short_real.c_str(), dir.file("SHORT.OUT").c_str()), 0);
  run = zivra(dir.path, {"-n3", "-oSHORT.OUT", "MEMO.TXT"}, "y");
  EXPECT_TRUE(contains(run.stderr_bytes, "Overwrite " + dos_name_of(short_real) + " ? [Y/n]"))
      << run.stderr_bytes;
  EXPECT_FALSE(contains(run.stderr_bytes, "is a link")) << run.stderr_bytes;
  EXPECT_EQ(read_file(short_real), kClean);
  unlink(short_real.c_str());

  // An output that is no link: the question as ever.
  write_file(dir.file("PLAIN.OUT"), "old\r\n");
  run = zivra(dir.path, {"-n0", "-oPLAIN.OUT", "MEMO.TXT"}, "n");
  EXPECT_FALSE(contains(run.stderr_bytes, "is a link")) << run.stderr_bytes;
  EXPECT_TRUE(contains(run.stderr_bytes, "already existed. Overwrite ? [Y/n]")) << run.stderr_bytes;
}

namespace {

constexpr uid_t kOtherUser = 1000;  // the machine's second user

// A sticky directory shared/ that everyone may write, as /tmp is; secret/,
// which only root may enter, holds root's 0600 VICTIM.TXT and mine/ root's
// REAL.TXT. In shared/, the second user planted links to the victim:
// OUT.TXT, MEMO.BAK (the output of -eBAK for shared/MEMO.TXT, root's own
// dirty file), LINK.TXT, and EVIL, a link to secret/ itself. MINE.TXT is
// root's own link to mine/REAL.TXT.
void make_shared_fixture(const ScratchDir& dir) {
  for (const char* sub : {"shared", "secret", "mine"}) {
    std::filesystem::create_directory(dir.file(sub));
  }
  ASSERT_EQ(chmod(dir.file("shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir.file("secret").c_str(), 0700), 0);
  write_file(dir.file("secret/VICTIM.TXT"), kVictim);
  ASSERT_EQ(chmod(dir.file("secret/VICTIM.TXT").c_str(), 0600), 0);
  write_file(dir.file("mine/REAL.TXT"), kDirty);
  write_file(dir.file("shared/MEMO.TXT"), kDirty);
  write_file(dir.file("MEMO.TXT"), kDirty);
  const std::string victim = dir.file("secret/VICTIM.TXT");
  for (const char* name : {"OUT.TXT", "MEMO.BAK", "LINK.TXT"}) {
    const std::string link = dir.file(std::string("shared/") + name);
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherUser), 0);
  }
  ASSERT_EQ(symlink(dir.file("secret").c_str(), dir.file("shared/EVIL").c_str()), 0);
  ASSERT_EQ(lchown(dir.file("shared/EVIL").c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(symlink(dir.file("mine/REAL.TXT").c_str(), dir.file("shared/MINE.TXT").c_str()), 0);
}

}  // namespace

// Root's 0600 file behind another user's link in a sticky directory is
// never read or written: not as the output of option o or e, not as a
// target named, found by a wild card or reached through a linked directory;
// each such link gets its error line, in a check run too, and every answer
// is yes. Root's own link there is followed.
TEST(Links, AnotherUsersLinkInASharedDirectoryIsNeverFollowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a link to a second user (uid 1000); not root here";
  }
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool input_untouched;  // MEMO.TXT (or shared/MEMO.TXT) stays dirty: its output was refused
  } cases[] = {
      {"-o to a planted link", {"-n0", "-oshared/OUT.TXT", "MEMO.TXT"}, true},
      {"-o into a linked directory", {"-n0", "-oshared/EVIL/VICTIM.TXT", "MEMO.TXT"}, true},
      {"-o new file in a linked directory", {"-n0", "-oshared/EVIL/NEW.TXT", "MEMO.TXT"}, true},
      {"-eBAK onto a planted link", {"-n0", "-eBAK", "shared/MEMO.TXT"}, true},
      {"a planted link named", {"-n0", "shared/LINK.TXT"}, false},
      {"a planted link named, check run", {"-n0", "-k1", "shared/LINK.TXT"}, false},
      {"a planted link by a wild card", {"-n0", "shared/L*.*"}, false},
      {"a target in a linked directory", {"-n0", "shared/EVIL/VICTIM.TXT"}, false},
      {"a wild card in a linked directory", {"-n0", "shared/EVIL/*.*"}, false},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    make_shared_fixture(dir);
    RunResult run = zivra(dir.path, c.args, "yyyy");
    // A check run could not check the link it refused.
    const bool check = std::find(c.args.begin(), c.args.end(), "-k1") != c.args.end();
    EXPECT_EQ(run.exit_code, check ? 4 : 0) << c.what << run.stderr_bytes;
    EXPECT_TRUE(contains(run.stderr_bytes, kSharedLink)) << c.what << run.stderr_bytes;
    EXPECT_EQ(read_file(dir.file("secret/VICTIM.TXT")), kVictim) << c.what;
    EXPECT_EQ(names_in(dir.file("secret")), std::vector<std::string>{"VICTIM.TXT"}) << c.what;
    struct stat st {};
    ASSERT_EQ(stat(dir.file("secret/VICTIM.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << c.what;
    if (c.input_untouched) {
      EXPECT_EQ(read_file(dir.file("MEMO.TXT")), kDirty) << c.what;
      EXPECT_EQ(read_file(dir.file("shared/MEMO.TXT")), kDirty) << c.what;
    }
  }

  // The wild card reports the planted link and cleans the rest of shared/,
  // root's own link there included.
  ScratchDir dir;
  make_shared_fixture(dir);
  RunResult run = zivra(dir.path, {"-n0", "shared/*.TXT"});
  EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
  EXPECT_TRUE(contains(run.stderr_bytes, "LINK    .TXT   \x1b[31m" + kSharedLink))
      << run.stderr_bytes;
  EXPECT_TRUE(contains(run.stderr_bytes, "OUT     .TXT   \x1b[31m" + kSharedLink))
      << run.stderr_bytes;
  EXPECT_EQ(read_file(dir.file("shared/MEMO.TXT")), kClean);
  EXPECT_EQ(read_file(dir.file("mine/REAL.TXT")), kClean);
  EXPECT_EQ(read_file(dir.file("secret/VICTIM.TXT")), kVictim);
}

// The rule's other side: in a sticky directory of the second user that
// everyone may write, a link of the user running the program is followed,
// and so is one of the directory's owner, for root too; a third user's is
// not. In a directory that is not both sticky and writable by everyone,
// every link is followed.
TEST(Links, LinksOfTheDirectoryOwnerOrTheUserAreFollowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a directory and links to other users; not root here";
  }
  ScratchDir dir;
  make_shared_fixture(dir);
  ASSERT_EQ(chown(dir.file("shared").c_str(), kOtherUser, kOtherUser), 0);
  const std::string link = dir.file("shared/MINE.TXT");
  struct Case {
    const char* what;
    mode_t mode;  // of shared/
    uid_t owner;  // of shared/MINE.TXT
    bool followed;
  } cases[] = {
      {"the user's link", 01777, 0, true},
      {"the directory owner's link", 01777, kOtherUser, true},
      {"a third user's link", 01777, kOtherUser + 1, false},
      {"a third user's link, not sticky", 0777, kOtherUser + 1, true},
      {"a third user's link, not writable by everyone", 01775, kOtherUser + 1, true},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(chmod(dir.file("shared").c_str(), c.mode), 0);
    write_file(dir.file("mine/REAL.TXT"), kDirty);
    ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
    RunResult run = zivra(dir.path, {"-n0", "shared/MINE.TXT"});
    EXPECT_EQ(run.exit_code, 0) << c.what << run.stderr_bytes;
    EXPECT_EQ(contains(run.stderr_bytes, kSharedLink), !c.followed) << c.what << run.stderr_bytes;
    EXPECT_EQ(read_file(dir.file("mine/REAL.TXT")), c.followed ? kClean : kDirty) << c.what;
  }
}
