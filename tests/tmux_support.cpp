// Drives a real terminal for the tests through tmux (see tmux_support.h).
#include "tests/tmux_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/test_support.h"

namespace {

// Runs tmux with the arguments, without a shell; returns its standard output.
// *status gets the exit status (-1 when tmux could not run).
std::string run_tmux(const std::vector<std::string>& args, int* status = nullptr) {
  // The child's standard output comes back through this pipe.
  int out[2];
  if (pipe(out) != 0) {
    if (status) *status = -1;
    return "";
  }
  pid_t pid = fork();
  if (pid < 0) {
    close(out[0]);
    close(out[1]);
    if (status) *status = -1;
    return "";
  }
  if (pid == 0) {
    // Once copied to descriptor 1, both original ends are closed, so the child holds the write end
    // only as its standard output.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    int null_fd = open("/dev/null", O_RDWR);
    // Input and error go to the null device, so tmux cannot take the test's input and its messages
    // stay out of the test's output.
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 2);
    }
    std::vector<char*> argv;
    std::vector<std::string> copies(args);
    // -u: the pane's text is UTF-8, whatever the test's own locale says.
    std::string program = "tmux", utf8 = "-u";
    argv.push_back(program.data());
    argv.push_back(utf8.data());
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("tmux", argv.data());
    // A failed exec shows up as exit status 127, which tmux_available takes as not available.
    _exit(127);
  }
  // The parent's write end must be closed, or the read loop below would never see the end of the
  // output.
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      // A read interrupted by a signal is tried again; end of file or another error ends the loop.
      break;
    }
  }
  close(out[0]);
  int wait_status = 0;
  // Waiting comes after the pipe is drained, because a child with more output than the pipe holds
  // would otherwise block and never end.
  waitpid(pid, &wait_status, 0);
  if (status) *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return text;
}

// Quotes text for /bin/sh: one single-quoted word.
std::string shell_quote(const std::string& text) {
  // Inside single quotes the shell takes everything literally except the quote itself, so that one
  // closes the word, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace

TmuxSession::~TmuxSession() {
  tmux_kill(*this);
}

bool tmux_available() {
  int status = 0;
  // Asking for the version needs no server.
  run_tmux({"-V"}, &status);
  return status == 0;
}

bool tmux_start(TmuxSession& session, const std::string& command, const std::string& dir,
                const std::vector<std::string>& env, int width, int height) {
  tmux_kill(session);
  std::string base = std::filesystem::temp_directory_path().string();
  // A socket's path holds at most 107 bytes: a temporary directory too long
  // for it gives way to /tmp.
  if (base.size() + std::strlen("/zivra-tmux-XXXXXX/socket") > 107) base = "/tmp";
  std::string state = base + "/zivra-tmux-XXXXXX";
  if (!mkdtemp(state.data())) return false;
  session.state_dir = state;
  // The server's socket lies in the session's own directory, which goes with
  // it: tmux leaves its socket behind when the server ends.
  session.socket = session.state_dir + "/socket";
  std::ostringstream script;
  // A Ctrl-C typed in the window (a SIGINT to the foreground group) must
  // not end the wrapper that records the exit code; a handler, unlike an
  // ignored signal, is not passed on to the command.
  script << "trap : INT\n";
  script << "cd " << shell_quote(dir) << " || exit 126\n";
  for (const std::string& item : env) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) {
      script << "unset " << item << "\n";
    } else {
      script << "export " << item.substr(0, eq) << "=" << shell_quote(item.substr(eq + 1)) << "\n";
    }
  }
  script << "/bin/sh -c " << shell_quote(command) << "\n";
  script << "echo $? > " << shell_quote(session.state_dir + "/exit.part") << "\n";
  script << "mv " << shell_quote(session.state_dir + "/exit.part") << " "
         << shell_quote(session.state_dir + "/exit") << "\n";
  script << "exec sleep 100000\n";
  write_file(session.state_dir + "/run.sh", script.str());
  int status = 0;
  run_tmux({"-S", session.socket, "-f", "/dev/null", "new-session", "-d", "-x",
            std::to_string(width), "-y", std::to_string(height), "-s", "test",
            "/bin/sh " + shell_quote(session.state_dir + "/run.sh")},
           &status);
  session.started = status == 0;
  return session.started;
}

void tmux_send_keys(const TmuxSession& session, const std::vector<std::string>& keys) {
  std::vector<std::string> args = {"-S", session.socket, "send-keys", "-t", "test"};
  args.insert(args.end(), keys.begin(), keys.end());
  run_tmux(args);
}

void tmux_send_text(const TmuxSession& session, const std::string& text) {
  run_tmux({"-S", session.socket, "send-keys", "-t", "test", "-l", text});
}

std::string tmux_capture(const TmuxSession& session) {
  return run_tmux({"-S", session.socket, "capture-pane", "-p", "-t", "test"});
}

bool tmux_wait_for_text(const TmuxSession& session, const std::string& text, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // The pane is checked before the clock, so even a timeout of 0 gets one look. Text that wraps
    // onto the next row has a newline in it and does not match in one piece.
    if (tmux_capture(session).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string tmux_pane_tty(const TmuxSession& session) {
  std::string tty =
      run_tmux({"-S", session.socket, "display-message", "-p", "-t", "test", "#{pane_tty}"});
  while (!tty.empty() && (tty.back() == '\n' || tty.back() == '\r')) tty.pop_back();
  return tty;
}

bool tmux_sync(const TmuxSession& session, const std::string& title, int timeout_ms) {
  const std::string tty = tmux_pane_tty(session);
  int fd = tty.empty() ? -1 : open(tty.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string sequence = "\x1b]2;" + title + "\x07";
  bool written =
      write(fd, sequence.data(), sequence.size()) == static_cast<ssize_t>(sequence.size());
  close(fd);
  if (!written) return false;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::string shown =
        run_tmux({"-S", session.socket, "display-message", "-p", "-t", "test", "#{pane_title}"});
    if (shown == title + "\n") return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Call this before tmux_kill, which deletes the file and clears the directory name the path is
// built from.
int tmux_exit_code(const TmuxSession& session, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string path = session.state_dir + "/exit";
  for (;;) {
    // atoi stops at the newline that echo wrote, so "3\n" gives 3.
    if (file_exists(path)) return std::atoi(read_file(path).c_str());
    if (std::chrono::steady_clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void tmux_kill(TmuxSession& session) {
  if (session.started) {
    run_tmux({"-S", session.socket, "kill-server"});
    session.started = false;
  }
  if (!session.state_dir.empty()) {
    std::string dir = session.state_dir;
    unlink((dir + "/run.sh").c_str());
    unlink((dir + "/exit").c_str());
    unlink((dir + "/exit.part").c_str());
    unlink((dir + "/socket").c_str());
    rmdir(dir.c_str());
    session.state_dir.clear();
  }
}
