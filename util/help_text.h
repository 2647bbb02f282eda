// The tool's help text, printed for "help" and when no command is given.
#pragma once

// The whole text; every line ends with a line feed except the last, to which
// the caller adds one.
extern const char kHelpText[];
