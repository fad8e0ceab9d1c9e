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
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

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
  auto flush_log = [&] {
    std::ofstream log(dir + "/" + name + ".log", std::ios::app);
    char cwd[4096];
    const std::string here = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    log << "{\"argv\":" << list(args) << ",\"env\":" << list(env) << ",\"read\":" << list(read)
        << ",\"cwd\":" << quoted(here) << "}\n";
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
    } else if (word == "exit") {
      status = std::atoi(rest.c_str());
    }
  }
  flush_log();
  return status;
}
