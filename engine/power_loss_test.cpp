// Tests of rewrites in place with sync=on against a power loss. A run is
// recorded through the file service (every change it makes on the disk, in
// order) and cut at each of those changes in turn: the child ends there as a
// machine without power would. From the recording the test builds what a
// disk may hold afterwards, under what Linux ext4 with data=ordered promises
// at the least: a file's bytes and size once it was flushed (fdatasync),
// its permission bits and times once it was flushed whole (fsync), a name
// made or deleted once its directory was flushed; of everything else, any
// part may have reached the disk or not, a write in 4 KB pieces of the
// file. Each such disk is put into a fresh directory and the program run
// there again: every file must end with its whole cleaned text, its stamp
// and attributes as options t and a keep them, and no journal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/journal_test_helper.h"
#include "gtest/gtest.h"
#include "platform/files_test_helper.h"
#include "tests/clean_reference.h"
#include "tests/test_support.h"

using namespace journal_fixtures;

namespace {

constexpr uint64_t PIECE = 4096;  // what a disk writes at once

// ---- the recording, from the child to the test ---------------------------

void put_number(std::string* out, uint64_t value) {
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

void put_text(std::string* out, const std::string& text) {
  put_number(out, text.size());
  out->append(text);
}

void save_changes(const std::string& path) {
  std::string out;
  for (const FilesMutation& change : files_recorded_for_test()) {
    put_number(&out, change.kind);
    put_number(&out, change.device);
    put_number(&out, change.inode);
    put_number(&out, change.directory);
    put_number(&out, change.value);
    put_number(&out, change.nanos);
    put_text(&out, change.name);
    put_text(&out, change.bytes);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) _exit(124);
  std::fwrite(out.data(), 1, out.size(), f);
  std::fclose(f);
}

struct Reader {
  const std::string& bytes;
  size_t at;
  uint64_t number() {
    uint64_t value = 0;
    bytes.copy(reinterpret_cast<char*>(&value), sizeof value, at);
    at += sizeof value;
    return value;
  }
  std::string text() {
    const uint64_t length = number();
    std::string value = bytes.substr(at, length);
    at += length;
    return value;
  }
};

std::vector<FilesMutation> load_changes(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<FilesMutation> changes;
  Reader in{bytes, 0};
  while (in.at < bytes.size()) {
    FilesMutation change{};
    change.kind = static_cast<FilesMutationKind>(in.number());
    change.device = in.number();
    change.inode = in.number();
    change.directory = in.number();
    change.value = in.number();
    change.nanos = in.number();
    change.name = in.text();
    change.bytes = in.text();
    changes.push_back(change);
  }
  return changes;
}

// ---- the run cut at a change ---------------------------------------------

struct CutRun {
  std::string dir;
  std::vector<std::string> args;
  std::vector<std::string> env;
  uint32_t cut;  // the change (1, 2, ...) before which the run ends; 0: none
  std::string log;
  uint32_t made;  // changes begun so far
};

bool changes_the_disk(FilesOperation operation) {
  switch (operation) {
    case FILES_WRITE:
    case FILES_TRUNCATE:
    case FILES_CREATE:
    case FILES_DELETE:
    case FILES_SET_ATTR:
    case FILES_SET_HANDLE_ATTR:
    case FILES_SET_TIME:
    case FILES_FLUSH:
    case FILES_FLUSH_DIRECTORY:
      return true;
    default:
      return false;
  }
}

void cut_there(FilesOperation operation, uint32_t, void* context) {
  CutRun* run = static_cast<CutRun*>(context);
  if (!changes_the_disk(operation) || ++run->made != run->cut) return;
  // The power goes: nothing after this is made, nothing is closed. The
  // change it would have made is told to the test.
  files_record_for_test(false);
  save_changes(run->log);
  std::printf("%d\n", operation);
  std::fflush(stdout);
  _exit(99);
}

void recorded_run(void* context) {
  CutRun* run = static_cast<CutRun*>(context);
  if (!enter_run_environment(run->dir, run->env)) _exit(125);
  files_record_for_test(true);
  files_watch_for_test(cut_there, run);
  int code = run_zivra_here(run->args);
  files_record_for_test(false);
  save_changes(run->log);
  std::printf("%u\n", run->made);
  std::fflush(stdout);
  std::exit(code);
}

// ---- the disk a power loss may leave -------------------------------------

struct DiskFile {
  std::string bytes;
  uint32_t mode;
  bool touched;  // its bytes or size changed since the run began
  bool stamped;  // its modification time is seconds, nanos (else: a time of the run)
  int64_t seconds;
  int64_t nanos;
};

// The files of the one directory of a case: by inode, and the names that
// lead to them.
struct Disk {
  std::map<uint64_t, DiskFile> files;
  std::map<std::string, uint64_t> names;
};

// What a disk holds of one change: all of it, none, or all but one 4 KB
// piece of a write.
constexpr int KEEP_ALL = -1;
constexpr int KEEP_NONE = -2;

// The pieces of a write: the 4 KB pages of the file it touches.
std::vector<std::pair<uint64_t, uint64_t>> pieces_of(const FilesMutation& write) {
  std::vector<std::pair<uint64_t, uint64_t>> pieces;
  const uint64_t end = write.value + write.bytes.size();
  for (uint64_t at = write.value; at < end;) {
    const uint64_t next = std::min(end, (at / PIECE + 1) * PIECE);
    pieces.push_back({at, next});
    at = next;
  }
  return pieces;
}

// Makes change on disk; keep says which part (KEEP_ALL, or the index of the
// one piece left out of a write), keep_pieces which pieces where a random
// subset chose them (empty: as keep says).
void apply(Disk* disk, const FilesMutation& change, int keep,
           const std::vector<bool>& keep_pieces = {}) {
  if (change.kind == FILES_CHANGE_CREATE) {
    disk->files[change.inode] =
        DiskFile{"", static_cast<uint32_t>(change.value), false, false, 0, 0};
    disk->names[change.name] = change.inode;
    return;
  }
  if (change.kind == FILES_CHANGE_DELETE) {
    disk->names.erase(change.name);
    return;
  }
  DiskFile& file = disk->files[change.inode];
  switch (change.kind) {
    case FILES_CHANGE_WRITE: {
      const auto pieces = pieces_of(change);
      for (size_t i = 0; i < pieces.size(); ++i) {
        if (static_cast<int>(i) == keep) continue;
        if (!keep_pieces.empty() && !keep_pieces[i]) continue;
        const auto [from, to] = pieces[i];
        if (file.bytes.size() < to) file.bytes.resize(to, '\0');
        file.bytes.replace(from, to - from, change.bytes, from - change.value, to - from);
        file.touched = true;
        file.stamped = false;
      }
      break;
    }
    case FILES_CHANGE_TRUNCATE:
      file.bytes.resize(change.value, '\0');
      file.touched = true;
      file.stamped = false;
      break;
    case FILES_CHANGE_MODE:
      file.mode = static_cast<uint32_t>(change.value);
      break;
    case FILES_CHANGE_TIME:
      file.stamped = true;
      file.seconds = static_cast<int64_t>(change.value);
      file.nanos = static_cast<int64_t>(change.nanos);
      break;
    default:
      break;
  }
}

bool is_flush(const FilesMutation& change) {
  return change.kind == FILES_CHANGE_FLUSH_DATA || change.kind == FILES_CHANGE_FLUSH_ALL ||
         change.kind == FILES_CHANGE_FLUSH_DIRECTORY;
}

// Which changes of a recording a flush made durable: a file's bytes and size
// by its fdatasync, also its bits and times by its fsync, names by their
// directory's fsync.
std::vector<bool> durable_changes(const std::vector<FilesMutation>& changes) {
  std::vector<bool> durable(changes.size(), false);
  for (size_t i = 0; i < changes.size(); ++i) {
    const FilesMutation& flush = changes[i];
    if (!is_flush(flush)) continue;
    durable[i] = true;
    for (size_t j = 0; j < i; ++j) {
      const FilesMutation& change = changes[j];
      const bool data = change.kind == FILES_CHANGE_WRITE || change.kind == FILES_CHANGE_TRUNCATE;
      const bool state = change.kind == FILES_CHANGE_MODE || change.kind == FILES_CHANGE_TIME;
      const bool name = change.kind == FILES_CHANGE_CREATE || change.kind == FILES_CHANGE_DELETE;
      if (flush.kind == FILES_CHANGE_FLUSH_DIRECTORY) {
        if (name && change.directory == flush.inode) durable[j] = true;
      } else if (change.inode == flush.inode && !name &&
                 (data || (state && flush.kind == FILES_CHANGE_FLUSH_ALL))) {
        durable[j] = true;
      }
    }
  }
  return durable;
}

// One disk a power loss may leave: for each change not made durable, what
// reached the disk of it (KEEP_ALL, KEEP_NONE or a piece left out), or a
// choice of pieces; and what the choice was, for the message.
struct Loss {
  std::vector<int> keep;                  // per not durable change
  std::vector<std::vector<bool>> pieces;  // per change: a random choice of pieces, or empty
  std::string what;
};

// The disks of a recording that a power loss at its end may leave, in the
// orders asked: every prefix of the changes not durable and each single one
// left out or one 4 KB piece of a write left out (full orders), and seeded
// random subsets (random subsets of them).
std::vector<Loss> losses(const std::vector<FilesMutation>& changes, const std::vector<size_t>& open,
                         bool full_orders, int random_subsets, uint32_t seed) {
  std::vector<Loss> all;
  const size_t n = open.size();
  auto base = [&](int value) {
    Loss loss;
    loss.keep.assign(n, value);
    loss.pieces.assign(n, {});
    return loss;
  };
  // Always: all of it reached the disk, and none of it.
  all.push_back(base(KEEP_ALL));
  all.back().what = "all that was not flushed kept";
  all.push_back(base(KEEP_NONE));
  all.back().what = "nothing that was not flushed kept";
  if (full_orders) {
    for (size_t length = 1; length < n; ++length) {
      Loss loss = base(KEEP_NONE);
      for (size_t i = 0; i < length; ++i) loss.keep[i] = KEEP_ALL;
      loss.what = "the first " + std::to_string(length) + " kept";
      all.push_back(loss);
    }
    for (size_t i = 0; i < n; ++i) {
      Loss loss = base(KEEP_ALL);
      loss.keep[i] = KEEP_NONE;
      loss.what = "change " + std::to_string(open[i]) + " lost";
      all.push_back(loss);
      const FilesMutation& change = changes[open[i]];
      if (change.kind != FILES_CHANGE_WRITE) continue;
      const size_t count = pieces_of(change).size();
      for (size_t p = 0; count > 1 && p < count; ++p) {
        Loss piece = base(KEEP_ALL);
        piece.keep[i] = static_cast<int>(p);
        piece.what =
            "piece " + std::to_string(p) + " of write " + std::to_string(open[i]) + " lost";
        all.push_back(piece);
      }
    }
  }
  std::mt19937 random(seed);
  for (int r = 0; r < random_subsets && n > 1; ++r) {
    Loss loss = base(KEEP_NONE);
    for (size_t i = 0; i < n; ++i) {
      const FilesMutation& change = changes[open[i]];
      if (change.kind == FILES_CHANGE_WRITE) {
        loss.keep[i] = KEEP_ALL;
        for (size_t p = 0; p < pieces_of(change).size(); ++p) {
          loss.pieces[i].push_back(random() % 2 == 0);
        }
      } else {
        loss.keep[i] = random() % 2 == 0 ? KEEP_ALL : KEEP_NONE;
      }
    }
    loss.what = "random subset " + std::to_string(r) + " of seed " + std::to_string(seed);
    all.push_back(loss);
  }
  return all;
}

// The disk before the run, and after a loss of the recording.
Disk disk_after(const Disk& before, const std::vector<FilesMutation>& changes,
                const std::vector<bool>& durable, const std::vector<size_t>& open,
                const Loss& loss) {
  Disk disk = before;
  size_t next = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (durable[i]) {
      apply(&disk, changes[i], KEEP_ALL);
      continue;
    }
    while (next < open.size() && open[next] < i) ++next;
    if (next >= open.size() || open[next] != i) continue;
    if (loss.keep[next] == KEEP_NONE) continue;
    apply(&disk, changes[i], loss.keep[next], loss.pieces[next]);
  }
  return disk;
}

std::string disk_key(const Disk& disk) {
  std::string key;
  for (const auto& [name, inode] : disk.names) {
    const DiskFile& file = disk.files.at(inode);
    key += name + "\n" + std::to_string(file.mode) + " " + std::to_string(file.touched) + " " +
           std::to_string(file.stamped) + " " + std::to_string(file.seconds) + "." +
           std::to_string(file.nanos) + " " + std::to_string(std::hash<std::string>{}(file.bytes)) +
           " " + std::to_string(file.bytes.size()) + "\n";
  }
  return key;
}

// The disk of a directory as it is (its regular files).
Disk disk_of(const std::string& dir) {
  Disk disk;
  for (const std::string& name : names_in(dir)) {
    struct stat st {};
    if (lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    disk.files[st.st_ino] = DiskFile{read_file(dir + "/" + name),
                                     static_cast<uint32_t>(st.st_mode & 07777),
                                     false,
                                     true,
                                     st.st_mtim.tv_sec,
                                     st.st_mtim.tv_nsec};
    disk.names[name] = st.st_ino;
  }
  return disk;
}

// The files that were there before the run keep their inode from disk to
// disk (a journal names its file by its identity): they wait in a home
// directory between the runs and are moved into the fresh directory of each
// disk, their bytes written anew in place; the files the run made are made
// anew.
struct Home {
  std::string path;
  std::vector<std::string> names;  // of the files there before the run
};

// Puts disk into the empty directory dir: each file with its bytes, its
// bits and, where it kept one or was given one since its bytes changed, its
// modification time.
void put_disk(const Disk& disk, const Home& home, const std::string& dir) {
  for (const std::string& name : home.names) {
    ASSERT_EQ(rename((home.path + "/" + name).c_str(), (dir + "/" + name).c_str()), 0) << name;
  }
  for (const auto& [name, inode] : disk.names) {
    const DiskFile& file = disk.files.at(inode);
    const std::string path = dir + "/" + name;
    if (std::find(home.names.begin(), home.names.end(), name) != home.names.end()) {
      chmod(path.c_str(), 0600);
      int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      ASSERT_GE(fd, 0) << path;
      ASSERT_EQ(write(fd, file.bytes.data(), file.bytes.size()),
                static_cast<ssize_t>(file.bytes.size()));
      close(fd);
    } else {
      write_file(path, file.bytes);
    }
    if (file.stamped) {
      struct timespec times[2] = {{0, UTIME_OMIT}, {file.seconds, file.nanos}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    chmod(path.c_str(), file.mode);
  }
}

// Takes the files of home back from dir.
void take_home(const Home& home, const std::string& dir) {
  for (const std::string& name : home.names) {
    ASSERT_EQ(rename((dir + "/" + name).c_str(), (home.path + "/" + name).c_str()), 0) << name;
  }
}

// ---- the cases -----------------------------------------------------------

// Few lines to strip: a record saves nearly all the bytes its chunks
// overwrite.
Text few_lines_to_strip(size_t size) {
  Text text;
  text.raw = sparse_text(size);
  text.clean = reference_clean(text.raw, true, 1);
  return text;
}

struct Target {
  std::string name;
  Text text;
  mode_t mode;
};

struct Case {
  const char* what;
  std::vector<Target> targets;
  std::vector<std::string> args;
  std::string other;  // a file of the directory's journal name that is not a journal, or ""
};

const char kSharedJournal[] = "~ZJ0000000000000000.ZVJ";

bool is_journal_name(const std::string& name) {
  return name.rfind("~ZJ", 0) == 0 && name.size() == 23;
}

// The first 8 KB chunks of a small work buffer: a record covers 32 of them,
// so each text of some 300 KB takes two records.
const char kMachine[] = "ZIVRA_MACHINE=mem=8K,sync=on";

// How the disks of one case are sampled. Every change is a place to cut.
// At every cut: all that was not flushed kept, none of it, and two seeded
// random subsets (each change, and each 4 KB piece of a write, kept or not).
// Where the next change is a flush, and at the end, the full orders: every
// prefix of what was not flushed (the prefixes of the cuts before, up to
// the flush before, are among them), each change left out alone, and each
// 4 KB piece of a write left out alone. A disk met before is not run again.
constexpr int RANDOM_SUBSETS = 2;

struct Tally {
  size_t cuts = 0;
  size_t disks = 0;
  size_t failures = 0;
};

void check_case(const Case& c, Tally* tally) {
  ScratchDir first;
  Home home{first.path, {}};
  for (const Target& target : c.targets) {
    write_file(first.file(target.name), target.text.raw);
    chmod(first.file(target.name).c_str(), target.mode);
    // The stamp that option t keeps: well in the past.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
    utimensat(AT_FDCWD, first.file(target.name).c_str(), times, 0);
    home.names.push_back(target.name);
  }
  if (!c.other.empty()) {
    write_file(first.file(kSharedJournal), c.other);
    chmod(first.file(kSharedJournal).c_str(), 0600);
    home.names.push_back(kSharedJournal);
  }
  const Disk before = disk_of(first.path);
  const std::vector<std::string> env = {kMachine};
  ScratchDir logs;

  // The whole run, to learn how many changes it makes.
  uint32_t total = 0;
  {
    ScratchDir whole;
    put_disk(before, home, whole.path);
    CutRun run{whole.path, c.args, env, 0, logs.file("whole"), 0};
    RunResult result = run_in_child(recorded_run, &run);
    take_home(home, whole.path);
    ASSERT_EQ(result.exit_code, 0) << c.what << result.stderr_bytes;
    total = static_cast<uint32_t>(std::stoul(result.stdout_bytes));
    for (const Target& target : c.targets) {
      ASSERT_TRUE(read_file(home.path + "/" + target.name) == target.text.clean) << c.what;
    }
  }
  ASSERT_GT(total, 10u) << c.what;

  std::set<std::string> seen;
  for (uint32_t cut = 1; cut <= total + 1; ++cut) {
    std::vector<FilesMutation> changes;
    bool before_flush = false;
    {
      ScratchDir cut_dir;
      put_disk(before, home, cut_dir.path);
      CutRun run{cut_dir.path, c.args, env, cut <= total ? cut : 0, logs.file("cut"), 0};
      RunResult result = run_in_child(recorded_run, &run);
      take_home(home, cut_dir.path);
      ASSERT_EQ(result.exit_code, cut <= total ? 99 : 0) << c.what << " cut " << cut;
      changes = load_changes(logs.file("cut"));
      const int operation = cut <= total ? std::stoi(result.stdout_bytes) : FILES_NONE;
      before_flush = cut > total || operation == FILES_FLUSH || operation == FILES_FLUSH_DIRECTORY;
    }
    ++tally->cuts;
    const std::vector<bool> durable = durable_changes(changes);
    std::vector<size_t> open;
    for (size_t i = 0; i < changes.size(); ++i) {
      if (!durable[i]) open.push_back(i);
    }
    for (const Loss& loss : losses(changes, open, before_flush, RANDOM_SUBSETS, cut)) {
      const Disk after = disk_after(before, changes, durable, open, loss);
      if (!seen.insert(disk_key(after)).second) continue;
      ++tally->disks;
      ScratchDir dir;
      put_disk(after, home, dir.path);
      RunResult next = run_zivra_program(dir.path, c.args, {kMachine});
      std::string fault;
      if (next.exit_code != 0) fault += " exit code " + std::to_string(next.exit_code) + ";";
      for (const Target& target : c.targets) {
        const std::string path = dir.file(target.name);
        if (read_file(path) != target.text.clean) fault += " " + target.name + " not cleaned;";
        struct stat st {};
        stat(path.c_str(), &st);
        if (st.st_mtim.tv_sec != 1000000000 || st.st_mtim.tv_nsec != 123456789) {
          fault += " " + target.name + " lost its stamp;";
        }
        // A file the run never touched may have lost its read-only bit
        // before its journal was made: only a touched one, or one that
        // still had its bits, must end with them.
        const auto& lost = after.files.at(after.names.at(target.name));
        const bool untouched = lost.bytes == target.text.raw;
        if ((!untouched || lost.mode == target.mode) && (st.st_mode & 07777) != target.mode) {
          fault += " " + target.name + " lost its attributes;";
        }
      }
      for (const std::string& name : names_in(dir.path)) {
        if (!is_journal_name(name)) continue;
        if (name == kSharedJournal && !c.other.empty() && read_file(dir.file(name)) == c.other) {
          continue;
        }
        fault += " journal " + name + " left;";
      }
      take_home(home, dir.path);
      if (fault.empty()) continue;
      if (++tally->failures <= 8) {
        std::string open_kinds;
        for (size_t i : open) open_kinds += std::to_string(changes[i].kind) + " ";
        ADD_FAILURE() << c.what << ", cut before change " << cut << " of " << total << ", "
                      << loss.what << ":" << fault << " (kinds not flushed: " << open_kinds << ")\n"
                      << next.stderr_bytes;
      }
    }
  }
}

}  // namespace

// Power lost at every change of a rewrite in place with sync=on: a
// read-only file with options a and t; a file with few lines to strip (a
// record saves nearly all it covers) whose directory's journal name is
// taken by another file, so that it gets a journal of its own, deleted at
// its end; two files in one directory, which share the directory's journal
// (its records cleared between them, the journal deleted at the end of the
// run). Each disk the loss may leave, run again, ends with every file
// cleaned, its stamp and attributes kept, and no journal.
TEST(PowerLoss, EveryCutLeavesTheTextOrItsCleanedText) {
  const Case cases[] = {
      {"a read-only file, options a and t",
       {{"BIG.TXT", dirty_text(300000), 0444}},
       {"-n3", "-m1", "-a1", "-t1", "BIG.TXT"},
       ""},
      {"its own journal",
       {{"BIG.TXT", few_lines_to_strip(300000), 0644}},
       {"-n3", "-m1", "-a1", "-t1", "BIG.TXT"},
       "another program's file"},
      {"two files, one journal",
       {{"A.TXT", dirty_text(6000), 0644}, {"B.TXT", dirty_text(300000), 0644}},
       {"-n3", "-m1", "-a1", "-t1", "*.TXT"},
       ""},
  };
  Tally tally;
  for (const Case& c : cases) check_case(c, &tally);
  EXPECT_EQ(tally.failures, 0u) << tally.failures << " of " << tally.disks << " disks";
  std::printf("power loss: %zu cuts, %zu disks run again\n", tally.cuts, tally.disks);
}
