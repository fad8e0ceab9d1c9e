// A scripted stand-in for an agent program, for the session tests: it follows the scenario file
// named by FAKE_AGENT_SCENARIO line by line and, with FAKE_AGENT_LOG set, logs its argv and
// environment there first. Single-threaded.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

// POSIX leaves the declaration of environ to the program. The array ends in a null pointer, which
// is what stops the logging loop in main.
extern char** environ;

namespace {

// "\n", "\t", "\\" and "\xHH" escapes, so scenarios can write any byte.
std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash that is the last character has nothing to escape, so it is copied as it stands.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'r') out += '\r';
    else if (c == 'x' && i + 2 < s.size() + 1) {
      // Up to two characters after the "x" are read as hex, so "\x41" becomes 'A' and a lone digit
      // at the end, as in "\x4", becomes byte 4. The first of them must start a hex number,
      // because stoi throws otherwise.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

// Loops because write may take only part of the text, as can happen on a terminal or pipe. An
// error or a zero return drops the rest without a report.
void put(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::pair<int, int> size() {
  // Zeroed first so that a failed ioctl, as when descriptor 0 is not a terminal, gives 0 by 0 and
  // not stray values.
  winsize ws{};
  ::ioctl(0, TIOCGWINSZ, &ws);
  return {ws.ws_row, ws.ws_col};
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* log = std::getenv("FAKE_AGENT_LOG")) {
    // Append mode lets several runs share one log. This happens before the scenario is looked up,
    // so a run without a scenario still leaves its argv and environment.
    std::ofstream out(log, std::ios::app);
    for (int i = 0; i < argc; ++i) out << "argv\t" << argv[i] << "\n";
    for (char** e = environ; *e; ++e) out << "env\t" << *e << "\n";
  }
  const char* path = std::getenv("FAKE_AGENT_SCENARIO");
  if (!path) return 2;
  std::ifstream scenario(path);
  std::string line;
  while (std::getline(scenario, line)) {
    // Only the first space splits, so "print a b" gives the command "print" and the argument "a
    // b". Without a space, npos makes the whole line the command. A command that matches no branch
    // below is skipped.
    auto sp = line.find(' ');
    std::string cmd = line.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (cmd == "print") put(1, unescape(arg) + "\n");
    else if (cmd == "raw") put(1, unescape(arg));
    else if (cmd == "stderr") put(2, unescape(arg) + "\n");
    else if (cmd == "size") {
      auto [r, c] = size();
      put(1, "size " + std::to_string(r) + " " + std::to_string(c) + "\n");
    } else if (cmd == "wait-size") {
      int want_r = 0, want_c = 0;
      std::sscanf(arg.c_str(), "%d %d", &want_r, &want_c);
      // Polls every 5 ms with no time limit, so the scenario stays here until the terminal has
      // exactly the wanted rows and columns.
      for (;;) {
        auto [r, c] = size();
        if (r == want_r && c == want_c) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      put(1, "size " + std::to_string(want_r) + " " + std::to_string(want_c) + "\n");
    } else if (cmd == "echo") {
      std::string in;
      // Runs until a line "quit" or the end of input, then the scenario goes on with its next
      // line. The '\r' is taken off first so that "quit\r" also matches.
      while (std::getline(std::cin, in)) {
        if (!in.empty() && in.back() == '\r') in.pop_back();
        if (in == "quit") break;
        put(1, "echo: " + in + "\n");
      }
    } else if (cmd == "ignore-term") ::signal(SIGTERM, SIG_IGN);
    else if (cmd == "ignore-hup") ::signal(SIGHUP, SIG_IGN);
    else if (cmd == "grandchild") {
      pid_t pid = ::fork();
      if (pid == 0) {
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        // With SIGHUP and SIGTERM ignored, this child outlives both and needs something like
        // SIGKILL to end. It stays in the agent's own session and process group, unlike the
        // "escapee" child.
        for (;;) ::pause();
      }
      // Only the parent gets here, and it writes the child's pid to the file named by the argument
      // so that another process can find the child.
      std::ofstream(arg) << pid << "\n";
    } else if (cmd == "escapee") {
      // A child in a session of its own, as an agent's shell tool starts its commands.
      pid_t pid = ::fork();
      // A freshly forked child leads no process group, so setsid can succeed. After it, a signal
      // sent to the agent's process group no longer reaches this child.
      if (pid == 0) {
        ::setsid();
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        for (;;) ::pause();
      }
      std::ofstream(arg) << pid << "\n";
    } else if (cmd == "sleep") std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg)));
    else if (cmd == "hang") for (;;) ::pause();
    else if (cmd == "flood") {
      long long total = std::stoll(arg);
      std::string chunk(1023, 'x');
      chunk += '\n';
      while (total > 0) {
        // Caps the last piece at what is left: "flood 2500" writes 1024, 1024 and 452 bytes, and
        // that last piece has no newline.
        std::size_t n = static_cast<std::size_t>(std::min<long long>(total, static_cast<long long>(chunk.size())));
        put(1, chunk.substr(0, n));
        total -= static_cast<long long>(n);
      }
    } else if (cmd == "append") {
      // Opens the file itself, as any program may, so only a fence outside the program stops it.
      std::FILE* f = std::fopen(arg.c_str(), "a");
      const bool wrote = f != nullptr && std::fputs("x", f) >= 0;
      // Saved before fclose, which may change errno.
      const int error = errno;
      if (f != nullptr) std::fclose(f);
      put(1, wrote ? "appended " + arg + "\n" : "could not append " + arg + ": " + std::strerror(error) + "\n");
    } else if (cmd == "sh") {
      // A command line, as an agent's shell tool runs one.
      const int status = std::system(arg.c_str());
      // A normal exit prints its own code, so "sh exit 3" prints "sh 3: exit 3". Any other ending
      // prints 128.
      put(1, "sh " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128) + ": " + arg + "\n");
    } else if (cmd == "exit") return std::stoi(arg);
    else if (cmd == "signal") {
      ::signal(std::stoi(arg), SIG_DFL);
      ::raise(std::stoi(arg));
    }
  }
  return 0;
}
