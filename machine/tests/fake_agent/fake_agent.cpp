// A stand-in for the agent programs (and curl) in tests, installed under their names. Each run
// appends one JSON line to "$FAKE_AGENT_DIR/<name>.log" (argv, environment, what it read) and then
// follows "$FAKE_AGENT_DIR/<name>.scenario", one directive a line:
//   out TEXT            print TEXT and a line feed on standard output
//   err TEXT            the same on standard error
//   read_line           read one line of standard input (logged)
//   read_all            read standard input to its end (logged)
//   read_file_after F   log the content of the file named by the argument after F
//   hang                sleep until killed
//   exit N              end with status N (the default is 0)
// and, standing in for claude's own behaviour:
//   size                print "size ROWS COLS" of the terminal on standard input
//   echo                print "echo: LINE" for each line read, until "quit" or the end of input
//   ignore_term         ignore SIGTERM from here on
//   grandchild F        fork a process that ignores hang-up and SIGTERM, its id written to F and
//                       after it the process table that numbers it (a fenced agent has its own)
//   hook EVENT JSON     run the command the "--settings" file registers for EVENT through /bin/sh,
//                       JSON on its standard input; its output is logged and printed
//   write F TEXT        append TEXT and a line feed to the file F, making its folders
//   mcp JSON            post JSON with curl to the "--mcp-config" file's server, its headers with
//                       ${VAR} expanded from the environment; the answer is logged and printed
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/source.h"
#include "json/value.h"

extern char** environ;

namespace {

namespace json = calvorine_core::json;

std::string after(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return {};
}

std::optional<json::Value> file_json(const std::string& path) {
  std::ifstream f(path);
  std::ostringstream content;
  content << f.rdbuf();
  auto v = json::parse(content.str());
  if (!v) return std::nullopt;
  return *v;
}

// Runs argv with `input` on its standard input; its standard output.
std::string run(const std::vector<std::string>& argv, const std::string& input) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> words;
    for (const auto& a : argv) words.push_back(const_cast<char*>(a.c_str()));
    words.push_back(nullptr);
    ::execvp(words[0], words.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return got;
}

std::string expand(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto close = text.find('}', i);
    if (text.compare(i, 2, "${") == 0 && close != std::string::npos) {
      const char* v = std::getenv(text.substr(i + 2, close - i - 2).c_str());
      out += v != nullptr ? v : "";
      i = close;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string hook(const std::vector<std::string>& args, const std::string& event, const std::string& input) {
  auto settings = file_json(after(args, "--settings"));
  if (!settings) return "no settings";
  const json::Value* groups = settings->find("hooks") ? settings->find("hooks")->find(event) : nullptr;
  if (groups == nullptr || !groups->is_array() || groups->as_array().empty()) return "no hook";
  const json::Value* hooks = groups->as_array()[0].find("hooks");
  if (hooks == nullptr || !hooks->is_array() || hooks->as_array().empty()) return "no hook";
  const json::Value* command = hooks->as_array()[0].find("command");
  if (command == nullptr || !command->is_string()) return "no command";
  return run({"/bin/sh", "-c", command->as_string()}, input);
}

std::string mcp(const std::vector<std::string>& args, const std::string& body) {
  auto config = file_json(after(args, "--mcp-config"));
  const json::Value* servers = config ? config->find("mcpServers") : nullptr;
  const json::Value* server = servers != nullptr ? servers->find("calvorine") : nullptr;
  if (server == nullptr || server->find("url") == nullptr) return "no server";
  std::vector<std::string> argv{"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json"};
  if (const json::Value* headers = server->find("headers"); headers != nullptr && headers->is_object()) {
    for (const auto& [name, value] : headers->as_object()) {
      argv.emplace_back("-H");
      argv.push_back(name + ": " + expand(value.as_string()));
    }
  }
  argv.insert(argv.end(), {"--data-binary", "@-", server->find("url")->as_string()});
  return run(argv, body);
}

std::pair<int, int> terminal_size() {
  winsize ws{};
  ::ioctl(0, TIOCGWINSZ, &ws);
  return {ws.ws_row, ws.ws_col};
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + quoted(items[i]);
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  const char* dir_env = std::getenv("FAKE_AGENT_DIR");
  if (dir_env == nullptr) return 97;
  const std::string dir(dir_env);
  std::string name(argv[0]);
  if (auto slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<std::string> read;
  int status = 0;

  std::ifstream scenario(dir + "/" + name + ".scenario");
  std::string line;
  // The line goes out in one write: a stream would write a long environment in pieces, and a test
  // reading the log on a busy machine would find half a line.
  auto flush_log = [&] {
    char cwd[4096];
    const std::string here = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    const std::string entry = "{\"argv\":" + list(args) + ",\"env\":" + list(env) + ",\"read\":" + list(read) +
                              ",\"cwd\":" + quoted(here) + "}\n";
    const int log = ::open((dir + "/" + name + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return;
    if (::write(log, entry.data(), entry.size()) != static_cast<ssize_t>(entry.size())) std::perror("fake agent log");
    ::close(log);
  };
  while (std::getline(scenario, line)) {
    const auto space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (word == "out") {
      std::cout << rest << "\n" << std::flush;
    } else if (word == "err") {
      std::cerr << rest << "\n" << std::flush;
    } else if (word == "read_line") {
      std::string got;
      std::getline(std::cin, got);
      read.push_back(got);
    } else if (word == "read_all") {
      std::ostringstream all;
      all << std::cin.rdbuf();
      read.push_back(all.str());
    } else if (word == "read_file_after") {
      for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != rest) continue;
        std::ifstream f(args[i + 1]);
        std::ostringstream content;
        content << f.rdbuf();
        read.push_back(content.str());
      }
    } else if (word == "hang") {
      flush_log();
      for (;;) ::pause();
    } else if (word == "size") {
      auto [rows, cols] = terminal_size();
      std::cout << "size " << rows << " " << cols << "\n" << std::flush;
    } else if (word == "echo") {
      std::string got;
      while (std::getline(std::cin, got)) {
        if (!got.empty() && got.back() == '\r') got.pop_back();
        if (got == "quit") break;
        std::cout << "echo: " << got << "\n" << std::flush;
      }
    } else if (word == "ignore_term") {
      ::signal(SIGTERM, SIG_IGN);
    } else if (word == "grandchild") {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::signal(SIGHUP, SIG_IGN);
        ::signal(SIGTERM, SIG_IGN);
        for (;;) ::pause();
      }
      std::error_code ec;
      const auto table = std::filesystem::read_symlink("/proc/self/ns/pid", ec);
      std::ofstream(rest) << pid << " " << (ec ? std::string() : table.string()) << "\n";
    } else if (word == "write") {
      const auto sp = rest.find(' ');
      const std::filesystem::path file = rest.substr(0, sp);
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file, std::ios::app) << rest.substr(sp + 1) << "\n";
    } else if (word == "hook" || word == "mcp") {
      const auto sp = rest.find(' ');
      const std::string reply = word == "hook" ? hook(args, rest.substr(0, sp), rest.substr(sp + 1)) : mcp(args, rest);
      read.push_back(reply);
      std::cout << word << " reply: " << reply << "\n" << std::flush;
    } else if (word == "exit") {
      status = std::atoi(rest.c_str());
    }
  }
  flush_log();
  return status;
}
