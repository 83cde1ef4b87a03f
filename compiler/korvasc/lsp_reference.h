// The language server's texts for the language's fixed names (markdown):
// commands and their parameters from the command table, system variables
// from their table.
#pragma once

#include <string>
#include <string_view>

#include "base/command_defs.h"
#include "base/system_variables.h"

namespace korvasc::lsp {

// The one line of a command's row in the command table ("" when none).
std::string CommandSummary(std::string_view name);
// A parameter's kind and range, as "integer, 0..1024".
std::string ParameterSummary(const korvas::ParamDef& p);
// A command's description, its parameters with kinds and ranges, and its
// notes.
std::string CommandHover(const korvas::CommandDef& def);
std::string ParameterHover(const korvas::CommandDef& def, const korvas::ParamDef& p);
// "INT TIME[16], read-only".
std::string SystemVariableSummary(const korvas::SystemVariable& v);
std::string SystemVariableHover(const korvas::SystemVariable& v);

}  // namespace korvasc::lsp
