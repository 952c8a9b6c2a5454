// parva: writes the binary parameter file of a batch calculation from a readable text of
// named values, and lists an existing parameter file as such a text.
//
//   parva NAME.txt ...   writes NAME.par from each text (the stem is the text's identifier)
//   parva -o ID TEXT     writes ID.par from the text TEXT
//   parva -l NAME ...    lists NAME.par as text on the console
#pragma once
#include <string>
#include <vector>

namespace batch {

// Runs the tool on the arguments (without the program name); returns the exit status:
// 0 when every file was handled, 1 otherwise.
int parva_main(const std::vector<std::string>& args);

}  // namespace batch
