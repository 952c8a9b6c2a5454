// Line editing and history at the interactive prompt. When the program is built with GNU
// readline and its console input is a terminal, the prompt line is read through readline:
// cursor keys, Emacs editing keys, Tab completion (command keywords at the start of a line,
// file names after them) and a history kept across sessions in ~/.kivo_history.
// Command files, pipes and redirected input are read line by line as before.
#pragma once
#include <string>

namespace interp {

// True when the next terminal line will be read with line editing.
bool line_editing();
// Shows prompt and reads one edited line into line (without its line end) and adds it to
// the history; false at end of input.
bool read_edited_line(const char* prompt, std::string& line);

}  // namespace interp
