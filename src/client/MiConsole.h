// A person's view of a machine-interface debugger: commands in the
// debugger's console language go out through -interpreter-exec console, and
// the reply records come back as the console would show them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvid::client {

// The request for one typed line: a console command wrapped in
// -interpreter-exec console "..."; a line starting with "-" is a
// machine-interface request and goes as it is. Empty for a blank line.
std::string ConsoleRequest(const std::string& line);

// The text of an MI C string ("a\"b\n" with its quotes); nullopt when
// `quoted` is not one.
std::optional<std::string> MiUnquote(std::string_view quoted);

// What the console shows for reply lines (one record per line): stream
// records (~ @ &) unquoted, an error result as its message (unless the log
// stream already said it), a stop in one
// short line; other results, notifications and prompts are left out. Lines
// that are no records (the debuggee's own output) pass as they are.
std::string ConsoleText(const std::string& reply);

}  // namespace korvid::client
