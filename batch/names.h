// File names of a calculation derived from its identifier, the one-letter run flags, and the
// collection of identifiers and flag strings from the command line or the console.
#pragma once
#include <string>
#include <vector>

namespace batch {

// Derives every name of fnames from fnames.fileid (stem before the first '.' or blank).
void setnam();

// Applies a flag string of up to 10 characters ("+mv", "-m", "-d", ...) to flgcom and hfdflg.
void setflg(const std::string& flgstr);

// The program's command-line arguments (without the program name), as given to main.
void set_args(int argc, const char* const* argv);
void set_args(const std::vector<std::string>& args);

// Fills filcom with at most `limit` identifiers, each with the flag string before it, taken
// from the command-line arguments or, when there are none, prompted for at the console until
// a blank line. Returns false when the console input ended: the program must then stop.
[[nodiscard]] bool getids(int& n, int limit);

// Exit status after getids returned false: the identifiers typed before the console input
// ended are not processed; says so and returns 1 when there were any, else 0.
int ids_lost(int n);

}  // namespace batch
