// Drives a real terminal for the tests: a tmux server on a socket of its own
// (in the session's private directory, removed with it)
// with one window of fixed size, a command run in it, keys sent, the pane
// captured, and the command's exit code read back.
#pragma once
#include <string>
#include <vector>

// One tmux server with one window; the server is killed when the object goes.
struct TmuxSession {
  TmuxSession() = default;
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;
  std::string socket;     // the path of the server's socket (tmux -S)
  std::string state_dir;  // private directory of the session (exit code file)
  bool started = false;   // a server was started and not yet killed
};

// True when a tmux program can be run.
bool tmux_available();

// Starts a server and a window of width x height running command through
// /bin/sh -c in directory dir. env entries ("NAME=value") are set for the command
// only. After the command ends, its exit code is kept for tmux_exit_code and
// the pane stays open (its last screen can still be captured). False when
// tmux could not start.
bool tmux_start(TmuxSession& session, const std::string& command, const std::string& dir,
                const std::vector<std::string>& env = {}, int width = 80, int height = 25);

// Sends keys as tmux key names ("Enter", "Escape", "C-c", "y", "Space").
void tmux_send_keys(const TmuxSession& session, const std::vector<std::string>& keys);
// Sends the text literally, byte for byte.
void tmux_send_text(const TmuxSession& session, const std::string& text);

// The visible text of the pane, lines joined with '\n' (trailing blanks cut).
std::string tmux_capture(const TmuxSession& session);

// Waits until the pane shows text, at most timeout_ms milliseconds.
// True when it appeared.
bool tmux_wait_for_text(const TmuxSession& session, const std::string& text,
                        int timeout_ms = 10000);

// The terminal device of the window ("/dev/pts/N"), or "" when not known.
std::string tmux_pane_tty(const TmuxSession& session);

// Writes to the window's terminal the sequence that sets its title to title
// and waits until tmux shows that title, at most timeout_ms milliseconds:
// tmux reads its terminal in order, so everything written there before has
// been taken into the pane by then. True when the title came.
bool tmux_sync(const TmuxSession& session, const std::string& title, int timeout_ms = 10000);

// Waits until the command has ended, at most timeout_ms milliseconds, and
// returns its exit code; -1 when it has not ended in that time.
int tmux_exit_code(const TmuxSession& session, int timeout_ms = 10000);

// Kills the server and every process in its window.
void tmux_kill(TmuxSession& session);
