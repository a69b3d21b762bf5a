// A scripted debugger front end for the kernel tests. The script is the file
// after "-x" or "--source" on the command line (how a kernel passes a command
// file), else the file named by FAKE_MI_SCRIPT. One command per line:
//
//   write <text>      writes the text in one write (escapes: \n \r \t \\ \xHH)
//   bytes <text>      writes the text one byte at a time, 5 ms apart
//   fill <n> <char>   writes n copies of the character in one write
//   sleep <ms>        pauses
//   wait              reads one request line from standard input
//   echo              reads one request line and writes it back unchanged
//   args <file>       writes the arguments (one a line) and then the current
//                     directory into <file>
//   pidfile <file>    writes the process id into <file>
//   child <file>      starts a copy of itself that hangs (a debuggee of the
//                     front end) and writes the copy's process id into <file>
//   hang              sleeps until killed
//   exit <code>       ends the program
// Lines starting with '#' and empty lines are skipped. Standard input and
// output go through their handles: every byte passes as it is, also "\r\n"
// on Windows.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Pipe.h"
#include "platform/Process.h"
#include "platform/Terminal.h"

namespace korvid {
namespace {

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One write of all the bytes.
void Write(const std::string& bytes) {
  platform::WriteHandle(platform::StandardHandle(platform::KStdStream::Out), bytes.data(),
                        static_cast<int64_t>(bytes.size()));
}

std::string ReadRequest() {
  const platform::TNativeHandle in = platform::StandardHandle(platform::KStdStream::In);
  std::string line;
  char c = 0;
  while (platform::ReadHandle(in, &c, 1) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return line;
}

void Pause(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace
}  // namespace korvid

int main(int argc, char** argv) {
  using namespace korvid;
  std::string scriptPath;
  for (int i = 1; i + 1 < argc; ++i) {
    std::string a = argv[i];
    if (a == "-x" || a == "--source") scriptPath = argv[i + 1];
  }
  if (scriptPath.empty() && std::getenv("FAKE_MI_SCRIPT")) {
    scriptPath = std::getenv("FAKE_MI_SCRIPT");
  }
  std::ifstream script(scriptPath);
  if (!script) {
    std::fprintf(stderr, "fake_mi: cannot read script '%s'\n", scriptPath.c_str());
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(script, line);) lines.push_back(line);
  script.close();

  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    std::string cmd = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (cmd == "write") {
      Write(Unescape(rest));
    } else if (cmd == "bytes") {
      for (char c : Unescape(rest)) {
        Write(std::string(1, c));
        Pause(5);
      }
    } else if (cmd == "fill") {
      size_t blank = rest.find(' ');
      Write(std::string(std::stoul(rest.substr(0, blank)), Unescape(rest.substr(blank + 1))[0]));
    } else if (cmd == "sleep") {
      Pause(std::stoi(rest));
    } else if (cmd == "wait") {
      ReadRequest();
    } else if (cmd == "echo") {
      Write(ReadRequest());
    } else if (cmd == "args") {
      std::ofstream out(rest + ".tmp", std::ios::binary);
      for (int i = 0; i < argc; ++i) out << argv[i] << '\n';
      out << std::filesystem::current_path().string() << '\n';
      out.close();
      std::filesystem::rename(rest + ".tmp", rest);
    } else if (cmd == "pidfile") {
      std::ofstream(rest + ".tmp") << platform::CurrentProcessId() << '\n';
      std::filesystem::rename(rest + ".tmp", rest);
    } else if (cmd == "child") {
      const std::string childScript = rest + ".script";
      std::ofstream(childScript) << "hang\n";
      platform::TLaunchOptions options;
      options.Program = argv[0];
      options.Args = {argv[0], "-x", childScript};
      const platform::TProcess child = platform::LaunchProcess(options);
      std::ofstream(rest + ".tmp") << child.Pid() << '\n';
      std::filesystem::rename(rest + ".tmp", rest);
    } else if (cmd == "hang") {
      for (;;) Pause(1000);
    } else if (cmd == "exit") {
      return std::stoi(rest);
    } else {
      std::fprintf(stderr, "fake_mi: unknown command '%s'\n", cmd.c_str());
      return 2;
    }
  }
  return 0;
}
