// The command-line tokenizer shared by every command handler, and the rule that derives file
// names from a typed name. A command line is an 80-character buffer, blank padded; it is
// consumed as it is parsed: after GETTKN it holds only what followed the token, left-justified.
// Handlers pass the buffer from routine to routine and push back with UNGETT a token they do
// not want. Tokens are 30 characters, blank padded, with their length lth (0 = no token).
#pragma once
#include <string>
#include <string_view>

#include "interp/records.h"

namespace interp {

// Returns s cut or blank padded to exactly n characters.
std::string pad(std::string_view s, std::size_t n);
// Makes an 80-character command line from any text (cut or padded).
inline std::string make_line(std::string_view s) { return pad(s, kLineLen); }
// The first word of s: up to (not including) its first blank (ITRIM characters).
std::string_view word(std::string_view s);

// Reads the next command line from the current input stream STDIO.luin into line (80
// characters); echoes and logs it as the echo switch says. False at end of file or on a
// read error (line then keeps its previous contents).
[[nodiscard]] bool GETLIN(std::string& line);

// True for a comment line: its first token is C (either case), or "/" followed by "*".
bool is_comment(std::string line);

// Removes the next token from the front of line. Separators are blank, tab, comma and
// semicolon; "(", ")", "*" and "=" are tokens by themselves; control characters other than
// tab are deleted where the scan meets them. lth = 0 and an all-blank token when the line
// holds no further token.
void GETTKN(std::string& line, std::string& token, int& lth);

// Puts the first lth characters of token back in front of line (when 0 < lth < 80).
void UNGETT(std::string_view token, int lth, std::string& line);

// Upper-cases the letters a-z among the first lth characters of s.
void TOUPPR(std::string& s, int lth);

// Converts a token to a number the way a fixed-point input field reads it (integers read as
// whole numbers, d/D/e/E exponents). False when it is not a number; "+" is not accepted.
[[nodiscard]] bool FTOKEN(std::string_view token, int lth, double& value);
// As FTOKEN, then truncated toward zero.
[[nodiscard]] bool ITOKEN(std::string_view token, int lth, int& ivalue);

// Number of characters before the first blank of s (its full length if it holds no blank).
int ITRIM(std::string_view s);

// Parses an optional "(index)" from the front of line: 0 when absent or "()", -1 for "(*)",
// otherwise the index truncated toward zero. Prints the illegal-index message for a
// non-numeric index (and returns 0).
int INDTKN(std::string& line);

// Cuts name (30 characters) in place to its root: the characters before the first "." or
// blank (at most 29). Returns the root length.
int IROOT(std::string& name);

// Form the names of KIVONAM from a typed name: SETFIL the log and trace names (LOG command),
// SETDAT the data and calculated-spectrum names (DATA command, spectrum writer). A name
// without a root becomes "noname".
void SETFIL(std::string_view name);
void SETDAT(std::string_view name);

}  // namespace interp
