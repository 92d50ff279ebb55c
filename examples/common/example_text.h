// Text tables as the example programs take them: a file read as UTF-8 must be
// UTF-8, and a line in a message is shown one way.
#pragma once

#include <string>
#include <string_view>

namespace kovra::example {

// A line as a message shows it: in quotes, control characters as '?', cut
// after 60 characters.
std::string Shown(std::string_view Text);

// 0 for a text with the UTF-16LE byte-order mark, 1 for UTF-16BE (where the
// ASCII byte of a code unit lies), -1 for any other.
int Utf16Order(std::string_view Data);

// A text file read as UTF-8 must be UTF-8: a byte that is not would reach
// what the program writes as U+FFFD, and two texts that differ only there
// would become one. Raises "What: File is read as UTF-8, but n of its m
// lines are not UTF-8, the first is line k ("..."); Hint". Lines end as the
// text reader ends them (CR, LF or CR LF, after a UTF-8 byte-order mark); a
// file with a UTF-16 byte-order mark passes, as the reader follows the mark.
void RequireUtf8(const std::string& What, const std::string& File, const std::string& Hint);

}  // namespace kovra::example
