// The command table of korvidctl as plain data, and what is generated from
// it: bash and zsh completion scripts and a manual page.
#pragma once

#include <string>
#include <vector>

namespace korvid::client {

struct TOptionInfo {
  std::vector<std::string> Names;  // "-q", "--quiet"
  std::string Description;
  bool TakesValue = false;
};

struct TPositionalInfo {
  std::string Name;
  std::string Description;
};

struct TCommandInfo {
  std::string Name;
  std::string Description;
  std::string Footer;
  std::vector<TOptionInfo> Options;
  std::vector<TPositionalInfo> Positionals;
};

struct TCommandTable {
  std::string Program;  // "korvidctl"
  std::string Version;
  std::string Description;
  std::string Footer;
  std::vector<TOptionInfo> Globals;
  std::vector<TCommandInfo> Commands;
};

std::string BashCompletion(const TCommandTable& table);
std::string ZshCompletion(const TCommandTable& table);
// troff with the man macros, section 1.
std::string ManPage(const TCommandTable& table);

}  // namespace korvid::client
