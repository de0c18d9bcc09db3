// The editor's command line: pairs of an option and its value, each a
// separate argument, matched exactly; a later value of an option wins.
// Besides the options a user types, the form the setup library uses: the
// flag --secrets-stdin, after which the passwords come on standard input
// as KEY=value lines (Password, MD_Password, pem_pwd), so that no password
// shows in the process list.
#pragma once

#include "dbinfo.h"

#include <istream>
#include <string>
#include <vector>

// The flag that sends the passwords through standard input.
inline constexpr const char secrets_stdin_flag[] = "--secrets-stdin";

// Fills the settings from the arguments (the first is the program's name);
// with the flag, the secrets are then read from `secrets` to its end. False
// when the command line is not valid: no option, a value where an option
// belongs, a missing value, an option where a value belongs, a -ssl, -wcv,
// -sasl, -srv_dsn or -md_srv_dsn other than Y, y, N, n, or a secrets line
// that is not KEY=value of a known key.
bool parse_command_line(const std::vector<std::string>& arguments, DBINFO& info, std::istream& secrets);

// The usage text the refusal shows: no line longer than usage_line_width
// characters, and every option with its value on one line.
inline constexpr size_t usage_line_width = 56;
std::string usage_text();
