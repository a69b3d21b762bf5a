// korvidctl completion: bash and zsh completion and the manual page, made
// from the command table itself so that they never fall behind it.
#include <iostream>

#include "client/Completion.h"
#include "korvidctl/korvidctl_common.h"
#include "rpc/Product.h"

namespace korvid::ctl {

namespace {
// Short names get one dash and long names two; an option takes a value only when it expects at
// least one and its type size is above zero, which flags fail.
client::TOptionInfo OptionInfo(const CLI::Option* o) {
  client::TOptionInfo info;
  for (const std::string& n : o->get_snames()) info.Names.push_back("-" + n);
  for (const std::string& n : o->get_lnames()) info.Names.push_back("--" + n);
  info.Description = o->get_description();
  info.TakesValue = o->get_expected_max() > 0 && o->get_type_size_max() > 0;
  return info;
}

// Positionals are collected only when a list is passed (null for the global options);
// non-positional options with neither short nor long name are left out.
void AddOptions(const CLI::App& app, std::vector<client::TOptionInfo>& options,
                std::vector<client::TPositionalInfo>* positionals) {
  for (const CLI::Option* o : app.get_options()) {
    if (o->get_positional()) {
      if (positionals) positionals->push_back({o->get_name(true), o->get_description()});
    } else if (!o->get_lnames().empty() || !o->get_snames().empty()) {
      options.push_back(OptionInfo(o));
    }
  }
}

client::TCommandTable CommandTable(CLI::App& app) {
  client::TCommandTable table;
  table.Program = "korvidctl";
  table.Version = rpc::kProductVersion;
  table.Description = "deploy, run and debug programs on a korvid server";
  table.Footer = app.get_footer();
  AddOptions(app, table.Globals, nullptr);
  // The predicate that always returns true lists every registered subcommand, not only the parsed
  // ones, so the table covers all commands.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    client::TCommandInfo c;
    c.Name = sub->get_name();
    c.Description = sub->get_description();
    c.Footer = sub->get_footer();
    AddOptions(*sub, c.Options, &c.Positionals);
    table.Commands.push_back(std::move(c));
  }
  return table;
}
}  // namespace

void AddCompletionCommand(CLI::App& app) {
  // The kind is held in a shared string because it is filled by parsing, after this function has
  // returned, and the action's lambda keeps its own share.
  auto kind = std::make_shared<std::string>();
  CLI::App* cmd = app.add_subcommand(
      "completion", "Print the bash or zsh completion script, or the manual page (man)");
  cmd->add_option("KIND", *kind, "bash, zsh or man")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh", "man"}));
  cmd->footer(
      "bash: source <(korvidctl completion bash). The install target puts all three in "
      "their usual places.");
  // The table is built when the action runs, after every command is registered, from the root app
  // captured by pointer.
  CLI::App* root = &app;
  SetAction(cmd, [root, kind] {
    client::TCommandTable table = CommandTable(*root);
    if (*kind == "bash") {
      std::cout << client::BashCompletion(table);
    } else if (*kind == "zsh") {
      std::cout << client::ZshCompletion(table);
    } else {
      std::cout << client::ManPage(table);
    }
    return kExitOk;
  });
}

}  // namespace korvid::ctl
